#include "ingest/pipeline/pipeline_state.h"

#include <ostream>

namespace corvane {

std::ostream& operator<<(std::ostream& out, PipelineState state) {
    switch (state) {
        case PipelineState::Off:
            return out << "Off";
        case PipelineState::SaveOnly:
            return out << "SaveOnly";
        case PipelineState::On:
            return out << "On";
    }
    return out;
}

}  // namespace corvane
