#include "ingest/event/pipeline_kind.h"

namespace corvane {

std::string toString(PipelineKind kind) {
    switch (kind) {
        case PipelineKind::meta:
            return "meta";
        case PipelineKind::auth_invalid:
            return "auth_invalid";
        case PipelineKind::auth:
            return "auth";
        case PipelineKind::anon_invalid:
            return "anon_invalid";
        case PipelineKind::anon:
            return "anon";
    }
    return "unknown";
}

}  // namespace corvane
