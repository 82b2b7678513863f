#include "calls/origin.hpp"

namespace trelvin::calls {

std::string_view origin_name(Origin origin) {
    switch (origin) {
        case Origin::None:
            return "";
        case Origin::Agent:
            return "agent";
        case Origin::SqlEditor:
            return "sql-editor";
    }
    return "";
}

}  // namespace trelvin::calls
