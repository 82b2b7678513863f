// Reading one line from the agent and writing the client's messages.
#include "acp/messages.hpp"

#include <gtest/gtest.h>

namespace trelvin::acp {
namespace {

TEST(AcpMessages, ClassifiesLines) {
    // An id that is present makes this a request even when it is null. Missing params read as
    // null.
    auto m = read_rpc_message(ordered_json::parse(R"({"method":"fs/read_text_file","id":null})"));
    auto* req = std::get_if<AgentRequest>(&m);
    ASSERT_TRUE(req);
    EXPECT_TRUE(req->id.is_null());
    EXPECT_TRUE(req->params.is_null());

    // The method wins over a result beside it, and without an id it is a notification. Assigning
    // to m ends the use of the pointer taken from it above.
    m = read_rpc_message(ordered_json::parse(R"({"method":"session/update","params":{"a":1},"result":5})"));
    auto* note = std::get_if<AgentNotification>(&m);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->params.dump(), R"({"a":1})");

    // With neither result nor error the answer is a success holding null.
    m = read_rpc_message(ordered_json::parse(R"({"id":3})"));
    auto* resp = std::get_if<Response>(&m);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->id, 3u);
    ASSERT_TRUE(resp->outcome);
    EXPECT_TRUE(resp->outcome->is_null());

    // Without a method, only an id that is a whole number and not negative makes an answer.
    for (const char* ignored : {R"([1])", R"({"id":"3","result":1})", R"({"id":-3,"result":1})",
                                R"({"id":3.5,"result":1})", R"({"result":1})", R"({"method":5})", "7"})
        EXPECT_TRUE(std::holds_alternative<Ignored>(read_rpc_message(ordered_json::parse(ignored))))
            << ignored;
}

TEST(AcpMessages, WritesKeysInWireOrder) {
    // The dumped text is compared, so a changed key order fails here.
    EXPECT_EQ(request_message(1, "initialize", ordered_json::object()).dump(),
              R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    EXPECT_EQ(notification_message("session/cancel", {{"sessionId", "s"}}).dump(),
              R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s"}})");
    EXPECT_EQ(success_answer("x", ordered_json::object()).dump(),
              R"({"jsonrpc":"2.0","id":"x","result":{}})");
    // A null id must be sent back as null, not left out.
    EXPECT_EQ(failure_answer(nullptr, {rpc_error::kMethodNotFound, "unsupported method: a"}).dump(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"unsupported method: a"}})");
}

TEST(AcpAuthError, CodeAndWording) {
    // Code -32000 is enough by itself, even with an empty message. Otherwise the message must hold
    // "authentication required" in any letter case; "auth" alone is too little.
    EXPECT_TRUE(is_auth_error(-32000, "Please AUTHenticate"));
    EXPECT_TRUE(is_auth_error(-32000, "API key is missing or not configured."));
    EXPECT_TRUE(is_auth_error(-32000, ""));
    EXPECT_FALSE(is_auth_error(-32001, "Please AUTHenticate"));
    EXPECT_TRUE(is_auth_error(-32001, "Authentication Required"));
    EXPECT_TRUE(is_auth_error(std::nullopt, "authentication required: run login"));
    EXPECT_FALSE(is_auth_error(std::nullopt, "auth"));
}

}  // namespace
}  // namespace trelvin::acp
