// Conversation messages: reading with the reader's refusal texts, writing in
// the one fixed member order, and the text of tool results.
#include <gtest/gtest.h>

#include "provider/message.hpp"

namespace {

using namespace trelvin::provider;

TEST(Message, ReadsAnyMemberOrderAndWritesTheFixedOne) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    for (
        const Case& c : std::vector<Case>{
            // "type" last, an unknown member dropped, "is_error" filled in.
            {R"({"content":[{"text":"hi","source":{},"type":"text"}],"extra":1,"role":"user"})",
             R"({"role":"user","content":[{"type":"text","text":"hi"}]})"},
            {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]})",
             R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok","is_error":false}]})"},
            // An empty list stays a list.
            {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[],"is_error":true}]})",
             R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[],"is_error":true}]})"},
            // Input of any kind, members in their order; image type other than base64.
            {R"({"role":"assistant","content":[{"input":{"z":1,"a":[null,true,"é"]},"name":"n","id":"i","type":"tool_use"},)"
             R"({"type":"tool_use","id":"j","name":"m","input":7},)"
             R"({"type":"image","source":{"data":"d","media_type":"image/gif","type":"url"}}]})",
             R"({"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":{"z":1,"a":[null,true,"é"]}},)"
             R"({"type":"tool_use","id":"j","name":"m","input":7},)"
             R"({"type":"image","source":{"type":"url","media_type":"image/gif","data":"d"}}]})"},
            // The array forms and a role given as a one-member object.
            {R"([{"assistant":null},[["text","a"],["tool_result","t",[["text","x"],["image",["b","p","d"]]]]]])",
             R"({"role":"assistant","content":[{"type":"text","text":"a"},{"type":"tool_result","tool_use_id":"t",)"
             R"("content":[{"type":"text","text":"x"},{"type":"image","source":{"type":"b","media_type":"p","data":"d"}}],)"
             R"("is_error":false}]})"},
            {R"({"role":"user","content":[]})", R"({"role":"user","content":[]})"},
            // The window's view of a result and its notices, kept in the stored form.
            {R"({"notices":["Stopped"],"role":"assistant","content":[{"view":{"diff":[1,"x"]},"type":"tool_result",)"
             R"("tool_use_id":"t","content":"ok"}]})",
             R"({"role":"assistant","content":[{"type":"tool_result","tool_use_id":"t","content":"ok",)"
             R"("is_error":false,"view":{"diff":[1,"x"]}}],"notices":["Stopped"]})"},
            // The reasoning the window showed, by the block it came before.
            {R"({"thinking":[{"before":0,"text":"hm"}],"role":"assistant","content":[{"type":"text","text":"a"}]})",
             R"({"role":"assistant","content":[{"type":"text","text":"a"}],"thinking":[{"before":0,"text":"hm"}]})"},
        }) {
        auto m = read_message(c.in);
        ASSERT_TRUE(m) << c.in << "\n" << m.error().message();
        EXPECT_EQ(write_message(*m), c.out);
        EXPECT_EQ(message_to_json(*m).dump(), c.out);
    }
}

TEST(Message, AModelIsSentNeitherTheViewOfAResultNorTheNoticesNorTheThinking) {
    auto m = read_message(
        R"({"role":"assistant","content":[{"type":"tool_result","tool_use_id":"t","content":"ok",)"
        R"("view":{"path":"a"}}],"notices":["Stopped"],"thinking":[{"before":0,"text":"hm"}]})");
    ASSERT_TRUE(m);
    EXPECT_EQ(
        message_to_json(*m, false).dump(),
        R"({"role":"assistant","content":[{"type":"tool_result","tool_use_id":"t","content":"ok","is_error":false}]})");
    // A row stored before either existed reads with neither.
    auto old = read_message(
        R"({"role":"assistant","content":[{"type":"tool_result","tool_use_id":"t","content":"ok"}]})");
    ASSERT_TRUE(old);
    EXPECT_TRUE(std::get<ToolResult>(old->content[0]).view.is_null());
    EXPECT_TRUE(old->notices.empty());
    EXPECT_TRUE(old->thinking.is_null());
}

TEST(Message, RefusalTexts) {
    struct Case {
        std::string_view in;
        std::string_view message;
    };
    for (
        const Case& c : std::vector<Case>{
            {R"({"content":[]})", "missing field `role` at line 1 column 14"},
            {R"({"role":"user"})", "missing field `content` at line 1 column 15"},
            {R"({"role":"user","role":"user","content":[]})", "duplicate field `role` at line 1 column 21"},
            {R"({"role":"bot","content":[]})",
             "unknown variant `bot`, expected `user` or `assistant` at line 1 column 13"},
            {R"({"role":"user","content":"hi"})",
             "invalid type: string \"hi\", expected a sequence at line 1 column 29"},
            {R"({"role":"user","content":[{"type":"thinking","text":"x"}]})",
             "unknown variant `thinking`, expected one of `text`, `tool_use`, `tool_result`, `image` at line "
             "1 "
             "column 44"},
            {R"({"role":"user","content":[{"text":"x"}]})", "missing field `type` at line 1 column 38"},
            {R"({"role":"user","content":[{"type":"text"}]})", "missing field `text` at line 1 column 41"},
            {R"({"role":"user","content":[{"type":"text","type":"text","text":"x"}]})",
             "duplicate field `type` at line 1 column 47"},
            {R"({"role":"user","content":[{"type":5}]})",
             "invalid type: integer `5`, expected variant identifier at line 1 column 35"},
            {R"({"role":"user","content":[{"type":"text","text":false}]})",
             "invalid type: boolean `false`, expected a string at line 1 column 53"},
            {R"({"role":"user","content":["text"]})",
             "invalid type: string \"text\", expected internally tagged enum ContentBlock at line 1 column "
             "32"},
            {R"({"role":"user","content":[{"type":"tool_use","id":"i","name":"n"}]})",
             "missing field `input` at line 1 column 65"},
            {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"x","is_error":1}]})",
             "invalid type: integer `1`, expected a boolean at line 1 column 92"},
            {R"({"role":"user","content":[{"type":"image","source":{"type":"base64","data":"d"}}]})",
             "missing field `media_type` at line 1 column 79"},
            {R"(["user"])", "invalid length 1, expected struct Message with 2 elements at line 1 column 8"},
            {R"(["user",[["tool_use","i","n"]]])",
             "invalid length 2, expected struct variant ContentBlock::ToolUse with 3 elements at line 1 "
             "column 29"},
            {R"(["user",[["text"]]])",
             "invalid length 0, expected struct variant ContentBlock::Text with 1 element at line 1 column "
             "17"},
            {"5", "invalid type: integer `5`, expected struct Message at line 1 column 1"},
        }) {
        auto m = read_message(c.in);
        ASSERT_FALSE(m) << c.in;
        EXPECT_EQ(m.error().message(), c.message) << c.in;
    }
}

TEST(Message, ToolResultContentOfAnyOtherShapeGetsTheUntaggedMessage) {
    for (std::string_view content : {"null", "3", "{\"type\":\"text\",\"text\":\"x\"}",
                                     "[{\"type\":\"audio\"}]", "[{\"type\":\"text\"}]", "[\"x\"]"}) {
        std::string in =
            std::string(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":)") +
            std::string(content) + "}]}";
        auto m = read_message(in);
        ASSERT_FALSE(m) << in;
        EXPECT_EQ(m.error().text(), "data did not match any variant of untagged enum ToolResultContent")
            << in;
    }
}

TEST(Message, ToolResultText) {
    std::vector<ToolResultBlock> mixed = {Text{"a"}, Image{}, Text{"b"}};
    std::vector<ToolResultBlock> image_only = {Image{}};
    EXPECT_EQ(tool_result_text(mixed), "a\nb");
    EXPECT_EQ(tool_result_text(image_only), "");
    EXPECT_EQ(tool_result_text(std::vector<ToolResultBlock>{}), "");
    EXPECT_EQ(tool_result_text(std::string("line 1\nline 2\n")), "line 1\nline 2\n");
}

}  // namespace
