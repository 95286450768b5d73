# Built-in values that a shipping product sets for itself.
set(CORVANE_PLATFORM linux)
if(WIN32)
    set(CORVANE_PLATFORM windows)
endif()

set(CORVANE_ENCRYPTION_PASSPHRASE "corvid" CACHE STRING "Passphrase from which the key of the stored events derives")
set(CORVANE_INGEST_HOST_STAGE "ingest.stage.corvane.example" CACHE STRING "Host of the ingest service, stage")
set(CORVANE_INGEST_HOST_PROD "ingest.corvane.example" CACHE STRING "Host of the ingest service, prod")
set(CORVANE_IDENTITY_HOST_STAGE "identity.stage.corvane.example" CACHE STRING "Built-in identity endpoint, stage")
set(CORVANE_IDENTITY_HOST_PROD "identity.corvane.example" CACHE STRING "Built-in identity endpoint, prod")
set(CORVANE_PERMISSION_HOST_STAGE "permission.stage.corvane.example" CACHE STRING "Built-in permission endpoint, stage")
set(CORVANE_PERMISSION_HOST_PROD "permission.corvane.example" CACHE STRING "Built-in permission endpoint, prod")
