// The pane's header and the side panel in the real window on a private X
// server: at 1200 and 1600 pixels, with each tool panel open beside a
// folder tab, every button of the header and of the panel's bar is shown
// whole, inside the window, over no other and reachable by the pointer;
// the panel's divider drags its width, which a restart keeps.
#include <gtest/gtest.h>

#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

class PaneLayout : public trelvin::testing::WorkspacePage {
protected:
    void open_folder_tab() {
        ASSERT_NO_FATAL_FAILURE(make_repository());
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        ASSERT_EQ(made["ok"], true) << made.dump();
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        ASSERT_TRUE(shows(".pane-head .git-toggle"));
    }

    void size_window(int width) {
        x_tool("xdotool getactivewindow windowmove 0 0 windowsize " + std::to_string(width) + " 900");
        ASSERT_TRUE(holds("window.innerWidth === " + std::to_string(width)))
            << eval("return window.innerWidth;").dump();
    }

    // The faults of the header's and the panel bar's buttons: each one not
    // whole in the window, covered where the pointer would click, or
    // overlapping another; empty when all can be clicked.
    json button_faults() {
        return eval(R"(
            const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
            const buttons = [...document.querySelectorAll(
                '.pane-head button, .pane-head .pane-spend, .side-panel .panel-bar button')].filter(shown);
            const faults = [];
            const name = (e) => (e.className || e.tagName) + ' "' + e.textContent.trim() + '"';
            const boxes = buttons.map((b) => b.getBoundingClientRect());
            buttons.forEach((b, i) => {
                const r = boxes[i];
                if (r.width < 4 || r.height < 4) faults.push(name(b) + ' has no size');
                if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
                    faults.push(name(b) + ' is outside the window');
                const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
                if (!hit || (hit !== b && !b.contains(hit))) faults.push(name(b) + ' is covered by ' + (hit ? name(hit) : 'nothing'));
                for (let j = 0; j < i; j++) {
                    const o = boxes[j];
                    const w = Math.min(r.right, o.right) - Math.max(r.left, o.left);
                    const h = Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top);
                    if (w > 0.5 && h > 0.5) faults.push(name(b) + ' overlaps ' + name(buttons[j]));
                }
            });
            const head = document.querySelector('.pane-head').getBoundingClientRect();
            const pane = document.querySelector('.pane').getBoundingClientRect();
            if (head.right > pane.right + 0.5) faults.push('the header runs past its pane');
            const title = document.querySelector('.pane-title');
            if (title.getClientRects().length > 1 || title.getBoundingClientRect().height > 2 * parseFloat(getComputedStyle(title).fontSize) + 4)
                faults.push('the title takes more than a line');
            return faults;)");
    }
};

TEST_F(PaneLayout, EveryHeaderAndPanelButtonCanBeClickedWithEachSidePanelOpen) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(open_folder_tab());
    for (int width : {1200, 1600}) {
        ASSERT_NO_FATAL_FAILURE(size_window(width));
        for (const std::string side : {"files", "terminal", "jobs", "sql"}) {
            SCOPED_TRACE(std::to_string(width) + " " + side);
            click(".rail .tool-" + side);
            ASSERT_TRUE(shows(".side-panel." + side + " .panel-bar"));
            // Laid out once the panel has drawn.
            eval(
                "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return "
                "null;");
            EXPECT_EQ(button_faults(), json::array());
            if (width == 1200 && side == "files") shot("folder-tab-files-1200");
            click(".rail .tool-" + side);
            ASSERT_TRUE(holds("document.querySelector('.side-panel') === null"));
        }
    }
}

TEST_F(PaneLayout, TheDividerDragsThePanelsWidthWhichARestartKeeps) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(open_folder_tab());
    ASSERT_NO_FATAL_FAILURE(size_window(1200));
    click(".rail .tool-files");
    ASSERT_TRUE(shows(".side-panel.files .panel-bar"));
    const auto width = [&] {
        return eval("return document.querySelector('.side-panel').getBoundingClientRect().width;")
            .get<double>();
    };
    const double before = width();
    // The real pointer, from the divider's middle 150 pixels to the right.
    const json at = eval(
        "const r = document.querySelector('.side-divider').getBoundingClientRect();"
        "return {x: Math.round(window.screenX + r.left + r.width / 2), y: Math.round(window.screenY + r.top "
        "+ 300)};");
    const int x = at["x"].get<int>(), y = at["y"].get<int>();
    x_tool("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 mousemove " +
           std::to_string(x + 75) + " " + std::to_string(y) + " mousemove " + std::to_string(x + 150) + " " +
           std::to_string(y) + " mouseup 1");
    ASSERT_TRUE(holds("Math.abs(document.querySelector('.side-panel').getBoundingClientRect().width - " +
                      std::to_string(before - 150) + ") < 8"))
        << before << " " << width();
    EXPECT_EQ(button_faults(), json::array());
    const double dragged = width();

    ok({{"op", "exit"}, {"code", 0}});
    ASSERT_TRUE(app_->wait(std::chrono::seconds(10)));
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(size_window(1200));
    ASSERT_TRUE(shows(".rail .tool-files"));
    click(".rail .tool-files");
    ASSERT_TRUE(shows(".side-panel.files"));
    EXPECT_TRUE(holds("Math.abs(document.querySelector('.side-panel').getBoundingClientRect().width - " +
                      std::to_string(dragged) + ") < 2"))
        << dragged << " " << width();
    // Another kind of panel keeps its own width.
    click(".rail .tool-sql");
    ASSERT_TRUE(shows(".side-panel.sql"));
    EXPECT_GT(width(), dragged + 50);
}

}  // namespace
