// The host's HTTP stack that the pipeline tests script serves these tests as well.
#include "ingest/pipeline/fake_host_support.cpp"
