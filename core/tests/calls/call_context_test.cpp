#include <gtest/gtest.h>

#include "calls/call_context.hpp"

namespace trelvin::calls {
namespace {

// The texts audit.log has always held; records already written are read
// next to new ones.
TEST(CallOrigin, AuditTextsNameTheOriginAndAnAgentsTab) {
    struct Case {
        Origin origin;
        const char* tab_id;
        const char* label;
    };
    const Case cases[] = {
        {Origin::None, "", ""},
        {Origin::None, "tab-1", ""},
        {Origin::Agent, "", "agent"},
        {Origin::Agent, "tab-1", "agent:tab-1"},
        {Origin::SqlEditor, "", "sql-editor"},
        {Origin::SqlEditor, "tab-1", "sql-editor"},
    };
    for (const auto& c : cases) {
        CallContext context;
        context.tab_id = c.tab_id;
        context.origin = c.origin;
        EXPECT_EQ(origin_label(context), c.label) << origin_name(c.origin) << " in " << c.tab_id;
    }
}

}  // namespace
}  // namespace trelvin::calls
