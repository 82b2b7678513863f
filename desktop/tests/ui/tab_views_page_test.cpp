// The window's views around the tabs, in the real window on a private X
// server, driven through the page as a person would: renaming a tab in the
// rail and its agent, level and auto-approval in the tab's settings, and the
// saved conversations (search, read, resume, delete), the spend caps with a
// tab paused by its cap and lifted, a picture sent with a prompt, and the
// conversation view following a streaming answer and drawing a long one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/workspace_page.hpp"
#include "testing/slurp.hpp"

namespace {

using trelvin::testing::read_until;
using json = nlohmann::json;

class TabViews : public trelvin::testing::WorkspacePage {
protected:
    // A key pressed in the element matching `selector` (the window when empty).
    void key(const std::string& selector, const std::string& name, bool ctrl = false) {
        const std::string target =
            selector.empty() ? "window" : "document.querySelector(" + json(selector).dump() + ")";
        eval(target + ".dispatchEvent(new KeyboardEvent('keydown', {key: " + json(name).dump() +
             ", ctrlKey: " + (ctrl ? "true" : "false") + ", bubbles: true})); return null;");
    }

    // The backend's record of the tab, as list_agents answers it.
    json tab_record(const std::string& id) {
        const json list = invoke("list_agents");
        for (const json& tab : list["value"]["sessions"])
            if (tab["id"] == id) return tab;
        return json();
    }

    // The level the rail file keeps for the tab whose agent is `agent`.
    json saved_level(const std::string& agent) {
        std::ifstream in(trelvin::paths::config_dir() / "tabs.json");
        const json rail = json::parse(in, nullptr, false);
        if (!rail.is_array()) return json();
        for (const json& tab : rail)
            if (tab.value("agent_name", json()) == agent) return tab.value("opened_level", json());
        return json();
    }

    // A new tab in the project with the fake agent, made active from the rail.
    std::string open_tab() {
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        const std::string id = made["value"].value("id", "");
        EXPECT_TRUE(shows(".rail .tab"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        const json active = read_until([&] { return invoke("list_agents")["value"]["active"]; },
                                       [&](const json& v) { return v == id; }, 500);
        EXPECT_EQ(active, id);
        EXPECT_TRUE(shows(".composer textarea"));
        return id;
    }

    // The application with the fake agent playing `scenario`, and its tab.
    std::string start_with_tab(const std::string& scenario) {
        configure(scenario);
        start_app();
        if (HasFatalFailure()) return {};
        return open_tab();
    }

    // Waits (bounded) until the text of `selector` is `want`.
    bool reads(const std::string& selector, const std::string& want) {
        return read_until([&] { return text_of(selector); }, [&](const std::string& t) { return t == want; },
                          500) == want;
    }
};

TEST_F(TabViews, ATabIsRenamedAndSetUpFromTheWindow) {
    const std::string tab = start_with_tab(R"(on session/prompt
  reply {"stopReason":"end_turn"}
)");
    ASSERT_FALSE(HasFailure());

    // F2 in the rail opens the name in place; a blank name is refused with
    // the backend's reason and the field stays open.
    key(".rail li.active .tab", "F2");
    ASSERT_TRUE(shows(".rail .rename input"));
    type_into(".rail .rename input", "   ");
    key(".rail .rename input", "Enter");
    EXPECT_TRUE(reads(".rail .rename-error", "Name cannot be empty."));
    shot("rename-1-refused");

    type_into(".rail .rename input", "  Release notes ");
    key(".rail .rename input", "Enter");
    EXPECT_TRUE(reads(".rail li.active .tab-title", "Release notes"));
    EXPECT_EQ(tab_record(tab)["title"], "Release notes");
    shot("rename-2-renamed");

    // Escape keeps the old name, after a double click opened it.
    eval(
        "document.querySelector('.rail li.active .tab').dispatchEvent(new MouseEvent('dblclick', {bubbles: "
        "true})); return null;");
    ASSERT_TRUE(shows(".rail .rename input"));
    type_into(".rail .rename input", "Thrown away");
    key(".rail .rename input", "Escape");
    EXPECT_TRUE(reads(".rail li.active .tab-title", "Release notes"));
    EXPECT_EQ(tab_record(tab)["title"], "Release notes");

    // The tab's settings: its agent's name, its level and auto-approval.
    click(".settings-toggle");
    ASSERT_TRUE(shows(".tab-settings .rename-agent"));
    click(".tab-settings .rename-agent");
    ASSERT_TRUE(shows(".tab-settings .rename input"));
    type_into(".tab-settings .rename input", "two words");
    key(".tab-settings .rename input", "Enter");
    EXPECT_TRUE(reads(".tab-settings .rename-error",
                      "An agent name is one word: letters, digits, - and _ (up to 32)."));
    type_into(".tab-settings .rename input", "scribe");
    key(".tab-settings .rename input", "Enter");
    EXPECT_TRUE(reads(".tab-settings .agent-name", "scribe"));
    EXPECT_EQ(tab_record(tab)["agent_name"], "scribe");

    // The tab's record carries no level yet; the saved rail has the one set.
    click(".tab-settings input[name=level][value=edits]");
    const json level =
        read_until([&] { return saved_level("scribe"); }, [](const json& v) { return v == "edits"; }, 500);
    EXPECT_EQ(level, "edits") << text_of(".tab-settings .error");
    EXPECT_EQ(eval("return document.querySelector('.tab-settings input[value=edits]').checked;"), true);

    const bool was = tab_record(tab)["auto_approve"] == true;
    click(".tab-settings .auto-approve");
    const json auto_approve = read_until([&] { return tab_record(tab)["auto_approve"]; },
                                         [&](const json& v) { return v == !was; }, 500);
    EXPECT_EQ(auto_approve, !was);
    EXPECT_EQ(eval("return document.querySelector('.tab-settings .auto-approve').checked;"), !was);
    shot("rename-3-settings");
    // Escape puts the settings away after a rename, wherever the keys went.
    click(".tab-settings .rename-agent");
    ASSERT_TRUE(shows(".tab-settings .rename input"));
    type_into(".tab-settings .rename input", "editor");
    key(".tab-settings .rename input", "Enter");
    ASSERT_TRUE(reads(".tab-settings .agent-name", "editor"));
    key("", "Escape");
    EXPECT_TRUE(holds("document.querySelector('.tab-settings') === null"));
}

TEST_F(TabViews, SavedConversationsAreFoundReadResumedAndDeleted) {
    const std::string stored_tab = start_with_tab(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"The pipeline is **green**."}}
  reply {"stopReason":"end_turn","usage":{"inputTokens":10,"outputTokens":5}}
)");
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(send_prompt("Check the deployment pipeline"));
    ASSERT_TRUE(shows(".rail li.active .status.done"));

    // Another tab is active when the conversation is looked for.
    open_tab();
    ASSERT_FALSE(HasFailure());

    // Ctrl+H opens the list; typing searches, the hit marks the words.
    key("", "h", true);
    ASSERT_TRUE(shows(".saved input[type=search]"));
    type_into(".saved input[type=search]", "check pipe");
    ASSERT_TRUE(shows(".saved .hit mark"))
        << invoke("saved_chats", {{"query", "check pipe"}}).dump() << invoke("saved_chats").dump();
    EXPECT_EQ(
        eval("return [...document.querySelectorAll('.saved .hit mark')].map(m => m.textContent).join(' ');"),
        "Check pipeline");
    // Under its title: the day, the folder and the agent.
    const std::string facts = text_of(".saved .hit .hit-facts");
    EXPECT_NE(facts.find(" · " + folder_.filename().string() + " · fake"), std::string::npos) << facts;
    shot("saved-1-search");

    // Arrow down opens the first hit read-only: agent text is rendered.
    key(".saved input[type=search]", "ArrowDown");
    ASSERT_TRUE(shows(".saved .transcript .t-msg.assistant strong"));
    EXPECT_NE(text_of(".saved .transcript").find("Check the deployment pipeline"), std::string::npos);
    EXPECT_EQ(text_of(".saved .transcript .t-msg.assistant strong"), "green");
    shot("saved-2-read");

    // The hit's snippet is the words alone, without the answer's markdown.
    type_into(".saved input[type=search]", "green");
    ASSERT_TRUE(holds("document.querySelector('.saved .hit-snippet mark')?.textContent === 'green'"));
    EXPECT_EQ(text_of(".saved .hit-snippet"), "The pipeline is green.");

    // Resume brings the tab that shows it forward.
    click(".saved .resume");
    ASSERT_TRUE(read_until([&] { return eval("return document.querySelector('.saved') === null;"); },
                           [](const json& v) { return v == true; }, 500) == true);
    const json resumed = read_until([&] { return invoke("list_agents")["value"]["active"]; },
                                    [&](const json& v) { return v == stored_tab; }, 500);
    EXPECT_EQ(resumed, stored_tab);
    EXPECT_TRUE(shows(".rail li.active .status.done"));
    EXPECT_NE(text_of(".conversation").find("The pipeline is green."), std::string::npos);
    shot("saved-3-resumed");

    // Delete asks first; the conversation is then gone from the store.
    key("", "h", true);
    ASSERT_TRUE(shows(".saved input[type=search]"));
    type_into(".saved input[type=search]", "pipeline");
    ASSERT_TRUE(shows(".saved .hit"));
    click(".saved .hit");
    ASSERT_TRUE(shows(".saved .delete"));
    click(".saved .delete");
    ASSERT_TRUE(shows(".saved .confirm-delete"));
    EXPECT_EQ(invoke("saved_chats", {{"query", "pipeline"}})["value"].size(), 1u);
    shot("saved-4-confirm");
    click(".saved .confirm-delete");
    EXPECT_TRUE(reads(".saved #saved-hits .none", "No conversation matches."));
    EXPECT_EQ(invoke("saved_chats", {{"query", "pipeline"}})["value"].size(), 0u);
    shot("saved-5-deleted");
}

TEST_F(TabViews, ACapIsSetAndItsPauseLiftedFromTheWindow) {
    const std::string tab = start_with_tab(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Counted."}}
  reply {"stopReason":"end_turn","usage":{"inputTokens":120,"outputTokens":30}}
)");
    ASSERT_FALSE(HasFailure());

    // The caps dialog refuses a negative amount with the backend's words,
    // then saves a daily token cap for every tab.
    click(".settings-toggle");
    ASSERT_TRUE(shows(".tab-settings .edit-caps"));
    click(".tab-settings .edit-caps");
    ASSERT_TRUE(shows(".caps .save-caps:not([disabled])"));
    type_into(".caps .usd", "-1");
    click(".caps .save-caps");
    EXPECT_TRUE(reads(".caps .error", "A cap is a positive amount, or 0 for none."));
    type_into(".caps .usd", "");
    type_into(".caps .tokens", "100");
    shot("caps-1-dialog");
    click(".caps .save-caps");
    ASSERT_TRUE(read_until([&] { return eval("return document.querySelector('.caps') === null;"); },
                           [](const json& v) { return v == true; }, 500) == true);
    EXPECT_EQ(invoke("spend_caps")["value"]["tab"]["tokens"], 100);

    // A turn of 150 tokens reaches the cap: the tab says it is paused.
    ASSERT_NO_FATAL_FAILURE(send_prompt("Count these tokens"));
    ASSERT_TRUE(shows(".spend-pause .lift"));
    EXPECT_EQ(tab_record(tab)["spend"]["paused"], true);
    EXPECT_TRUE(shows(".rail li.active .paused-mark"));
    shot("caps-2-paused");

    // Lifted for today: the pause goes, the tab takes prompts again.
    click(".spend-pause .lift");
    ASSERT_TRUE(read_until([&] { return eval("return document.querySelector('.spend-pause') === null;"); },
                           [](const json& v) { return v == true; }, 500) == true);
    EXPECT_EQ(tab_record(tab)["spend"]["lifted"], true);
    EXPECT_NE(text_of(".pane-spend").find("lifted"), std::string::npos);
    shot("caps-3-lifted");
}

TEST_F(TabViews, APictureIsPickedAndSentWithThePrompt) {
    // One pixel.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==";
    const std::filesystem::path log = home_.root() / "agent.log";
    configure(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"A white pixel."}}
  reply {"stopReason":"end_turn"}
)");
    // The same agent, logging what it receives.
    std::ofstream(trelvin::paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \"" << trelvin::testing::bin_path("fake_agent").string()
        << "\"\nargs = [\"--scenario\", \"" << scenario_.string() << "\", \"--log\", \"" << log.string()
        << "\"]\n";
    ASSERT_NO_FATAL_FAILURE(start_app());
    open_tab();
    ASSERT_FALSE(HasFailure());

    // Picked as a person would through the file chooser: the picture is
    // taken, a drawing (SVG) is refused with the reason.
    eval("const bytes = Uint8Array.from(atob(" + json(png).dump() +
         "), c => c.charCodeAt(0));"
         "const dt = new DataTransfer();"
         "dt.items.add(new File([bytes], 'pixel.png', {type: 'image/png'}));"
         "dt.items.add(new File(['<svg/>'], 'logo.svg', {type: 'image/svg+xml'}));"
         "const input = document.querySelector('.composer input[type=file]');"
         "input.files = dt.files; input.dispatchEvent(new Event('change', {bubbles: true})); return null;");
    ASSERT_TRUE(shows(".composer .attached img"));
    EXPECT_TRUE(reads(".composer .refused", "logo.svg is not a PNG, JPEG, GIF or WebP picture."));
    shot("image-1-attached");

    ASSERT_NO_FATAL_FAILURE(send_prompt("What is in this picture?"));
    ASSERT_TRUE(shows(".rail li.active .status.done"));
    EXPECT_EQ(eval("return document.querySelector('.composer .attached') === null;"), true);
    // The sent message shows the picture it carried.
    EXPECT_TRUE(shows(".msg.user .sent-pictures img"));
    const std::string received = trelvin::testing::slurp(log);
    EXPECT_NE(received.find(png), std::string::npos);
    EXPECT_NE(received.find("image/png"), std::string::npos);
    shot("image-2-sent");
}

}  // namespace

// The view follows a streaming answer down whatever the engine does with
// its place (it puts back a place it had a few frames late when a
// conversation first outgrows its view); the person's own move up, with the
// wheel or the scroll bar, stops it.
TEST_F(TabViews, AStreamingAnswerIsFollowedUntilThePersonScrollsUp) {
    std::string scenario = "on session/prompt\n";
    for (int k = 1; k <= 1200; ++k)
        scenario +=
            "  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\","
            "\"text\":\"Line " +
            std::to_string(k) + ".\\n\\n\"}}\n  sleep 10\n";
    scenario += "  reply {\"stopReason\":\"end_turn\"}\n";
    start_with_tab(scenario);
    ASSERT_FALSE(HasFailure());
    const std::string view = "document.querySelector('.conversation')";
    const std::string at_end = "((s) => s.scrollHeight - s.clientHeight - s.scrollTop <= 4)(" + view + ")";
    auto height = [&] { return eval("return " + view + ".scrollHeight;").get<double>(); };
    auto grown = [&](double from) { return holds(view + ".scrollHeight > " + std::to_string(from + 300)); };
    auto top = [&] { return eval("return " + view + ".scrollTop;"); };

    ASSERT_NO_FATAL_FAILURE(send_prompt("go"));
    ASSERT_TRUE(holds(view + ".scrollHeight > " + view + ".clientHeight + 300"));
    ASSERT_TRUE(shows(".rail li.active .status.working"));
    // The engine's move: an earlier place put back, no one at the wheel.
    eval("const s = " + view + "; s.scrollTop = 12; s.dispatchEvent(new Event('scroll')); return null;");
    ASSERT_TRUE(grown(height()));
    EXPECT_TRUE(holds(at_end)) << eval("const s = " + view + "; return [s.scrollTop, s.scrollHeight];");

    // The real pointer over the conversation: its middle, and the scroll
    // bar's thumb at the bottom of its right edge.
    const json at = eval("const r = " + view +
                         ".getBoundingClientRect(); const x = window.screenX + r.left, y = window.screenY + "
                         "r.top; return {mx: Math.round(x + r.width / 2), my: Math.round(y + r.height / 2),"
                         " bx: Math.round(x + r.width - 9), by: Math.round(y + r.height - 20)};");
    auto xy = [&](const char* x, const char* y, int dy = 0) {
        return std::to_string(at[x].get<int>()) + " " + std::to_string(at[y].get<int>() + dy);
    };
    const std::vector<std::pair<std::string, std::string>> moves = {
        {"the wheel", "mousemove " + xy("mx", "my") + " click --repeat 3 4"},
        {"the scroll bar", "mousemove " + xy("bx", "by") + " mousedown 1 mousemove " + xy("bx", "by", -60) +
                               " mousemove " + xy("bx", "by", -120) + " mouseup 1"},
    };
    for (const auto& [how, steps] : moves) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(holds(at_end));
        x_tool("xdotool " + steps);
        // The view stays where the person took it (its smooth scroll over)
        // while the answer streams on below.
        ASSERT_TRUE(holds("!" + at_end));
        ASSERT_TRUE(grown(height() + 600));
        const json kept = top();
        ASSERT_TRUE(grown(height()));
        EXPECT_EQ(top(), kept);
        EXPECT_FALSE(eval("return " + at_end + ";").get<bool>());
        // Back at the bottom it follows again.
        scroll_conversation("s.scrollHeight");
        ASSERT_TRUE(grown(height()));
    }
    ASSERT_TRUE(shows(".rail li.active .status.working"));
}

// A long conversation draws only its newest 200 items, so its elements stop
// growing with each turn; earlier ones come on asking, and while the person
// reads further up nothing is taken away under them. Past 500 items the
// window holds only its newest turns; the older ones come back from the
// tab's stored conversation.
TEST_F(TabViews, ALongConversationDrawsItsNewestItemsAndEarlierOnesOnAsking) {
    // Each turn: 120 finished tool calls and an answer, each one item.
    std::string scenario = "on session/prompt\n";
    for (int k = 1; k <= 120; ++k)
        scenario += "  update {\"sessionUpdate\":\"tool_call\",\"toolCallId\":\"c$id-" + std::to_string(k) +
                    "\",\"title\":\"Step " + std::to_string(k) + "\",\"status\":\"completed\"}\n";
    scenario +=
        "  update "
        "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":\"Done.\"}}\n"
        "  reply {\"stopReason\":\"end_turn\"}\n";
    const std::string tab = start_with_tab(scenario);
    ASSERT_FALSE(HasFailure());
    const std::string drawn = "document.querySelectorAll('.conversation-body > .msg').length";
    const std::string first = "document.querySelector('.conversation-body > .msg').textContent.trim()";
    const std::string newest =
        "[...document.querySelectorAll('.conversation-body > .msg')].at(-1).textContent.trim()";
    auto turn_ends = [&] { return shows(".rail li.active .status.done"); };
    // A turn has ended in the view once its prompt and its answer are drawn.
    auto ended = [&](const std::string& prompt) {
        return holds(
            "[...document.querySelectorAll('.conversation-body > .msg.user > p')].at(-1)"
            "?.textContent.trim() === " +
            json(prompt).dump() + " && " + newest + " === 'Done.'");
    };

    ASSERT_NO_FATAL_FAILURE(send_prompt("first"));
    ASSERT_TRUE(turn_ends());
    EXPECT_TRUE(holds(drawn + " === 122")) << eval("return " + drawn + ";");
    EXPECT_EQ(eval("return document.querySelector('.show-earlier') === null;"), true);

    // 244 items: the newest 200 are drawn, down to the last call.
    ASSERT_NO_FATAL_FAILURE(send_prompt("second"));
    EXPECT_TRUE(ended("second"));
    EXPECT_TRUE(holds(drawn + " === 200")) << eval("return " + drawn + ";");
    EXPECT_EQ(text_of(".show-earlier"), "Show 44 earlier messages");
    shot("window-1-newest");

    // Read from the top: the earlier items come above, the view stays.
    scroll_conversation("0");
    click(".show-earlier");
    EXPECT_TRUE(holds(drawn + " === 244"));
    EXPECT_EQ(eval("return document.querySelector('.show-earlier') === null;"), true);
    EXPECT_EQ(eval("return " + first + ";"), "first");
    EXPECT_EQ(eval("return document.querySelector('.conversation').scrollTop > 0;"), true);

    // A turn arriving while the person reads up takes nothing away; past 300
    // drawn the newer items wait below until the person reaches the bottom.
    scroll_conversation("0");
    EXPECT_EQ(invoke("send_prompt", {{"session", tab}, {"prompt", "third"}, {"images", json::array()}})["ok"],
              true);
    ASSERT_TRUE(turn_ends());
    EXPECT_TRUE(holds(drawn + " === 300")) << eval("return " + drawn + ";");
    EXPECT_EQ(eval("return " + first + ";"), "first");
    scroll_conversation("s.scrollHeight");
    EXPECT_TRUE(ended("third"));
    EXPECT_TRUE(holds(drawn + " === 200")) << eval("return " + drawn + ";");

    // A prompt sent from the window follows the end again: the newest 200,
    // the earlier ones a step of 200 at a time.
    ASSERT_NO_FATAL_FAILURE(send_prompt("fourth"));
    EXPECT_TRUE(ended("fourth"));
    EXPECT_TRUE(holds(drawn + " === 200")) << eval("return " + drawn + ";");
    EXPECT_EQ(text_of(".show-earlier"), "Show 200 earlier messages");
    shot("window-2-following");

    // A fifth turn: the window lets go of the first two, and reads them back
    // from the tab's stored conversation when the person goes up to them.
    ASSERT_NO_FATAL_FAILURE(send_prompt("fifth"));
    EXPECT_TRUE(ended("fifth"));
    EXPECT_TRUE(holds(drawn + " === 200")) << eval("return " + drawn + ";");
    EXPECT_EQ(text_of(".show-earlier"), "Show 166 earlier messages");
    scroll_conversation("0");
    click(".show-earlier");
    EXPECT_TRUE(holds(drawn + " === 366")) << eval("return " + drawn + ";");
    EXPECT_EQ(eval("return " + first + ";"), "third");
    EXPECT_EQ(text_of(".show-earlier"), "Show earlier messages");
    for (int asked = 0; asked < 4 && eval("return document.querySelector('.show-earlier') !== null;") == true;
         ++asked) {
        const json before = eval("return " + drawn + ";");
        scroll_conversation("0");
        click(".show-earlier");
        EXPECT_TRUE(holds(drawn + " > " + before.dump())) << eval("return " + drawn + ";");
    }
    EXPECT_EQ(eval("return document.querySelector('.show-earlier') === null;"), true);
    EXPECT_EQ(eval("return " + first + ";"), "first");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.conversation-body > .msg.user > p')]"
                   ".map((m) => m.textContent.trim()).join(' ');"),
              "first second third fourth fifth");
    EXPECT_EQ(eval("return " + newest + ";"), "Done.");
    shot("window-3-read-back");
}
