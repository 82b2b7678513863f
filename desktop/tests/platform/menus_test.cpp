// The menu plugin's tree without a display: accelerators, entries moving
// between menus, the bounds, and the commands on a window's own nodes.
#include "platform/menus.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/images.hpp"
#include "platform/menu_commands.hpp"
#include "support/plugin_calls.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;

TEST(Accelerators, AreReadIntoModifiersAndAKeyName) {
    struct Case {
        const char* text;
        Accelerator parsed;
    };
    // The flags stand in the order control, alt, shift, super. Letters come out in lower case and
    // punctuation under its key name. In "Ctrl++" the last plus is the key itself, while "Ctrl+"
    // further down leaves an empty key and is refused.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+K", {true, false, true, false, "k"}},
        {"Alt+F4", {false, true, false, false, "F4"}},
        {"ctrl+space", {true, false, false, false, "space"}},
        {"Super+Enter", {false, false, false, true, "Return"}},
        {"Ctrl++", {true, false, false, false, "plus"}},
        {"Control+Option+ArrowUp", {true, true, false, false, "Up"}},
        {"F12", {false, false, false, false, "F12"}},
        {"Shift+/", {false, false, true, false, "slash"}},
        {"Ctrl+[", {true, false, false, false, "bracketleft"}},
    };
    for (const auto& c : cases) {
        auto a = parse_accelerator(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error();
        EXPECT_EQ(*a, c.parsed) << c.text;
    }
    // The message quotes the modifier in lower case because modifiers are matched without regard
    // to case; an unknown key is quoted as it was written.
    EXPECT_EQ(parse_accelerator("Hyper+K").error(),
              "The accelerator \"Hyper+K\" has an unknown modifier \"hyper\".");
    EXPECT_EQ(parse_accelerator("Ctrl+").error(), "The accelerator \"Ctrl+\" has an unknown key \"\".");
    EXPECT_EQ(parse_accelerator("Ctrl+F25").error(),
              "The accelerator \"Ctrl+F25\" has an unknown key \"F25\".");
    EXPECT_FALSE(parse_accelerator(""));
}

std::shared_ptr<MenuNode> node(MenuKind kind, const std::string& id) {
    return std::make_shared<MenuNode>(kind, id);
}

std::vector<std::string> ids(const MenuNode& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items()) out.push_back(item->id());
    return out;
}

TEST(MenuTree, AnEntryLivesInOneMenuAndMovesWhenAddedElsewhere) {
    auto menu = node(MenuKind::Menu, "menu");
    auto file = node(MenuKind::Submenu, "file"), edit = node(MenuKind::Submenu, "edit");
    auto open = node(MenuKind::MenuItem, "open"), save = node(MenuKind::MenuItem, "save");
    ASSERT_TRUE(menu->insert(0, {file, edit}));
    ASSERT_TRUE(file->insert(0, {open, save}));
    // The search goes down into submenus: "save" is an entry of file, not of menu itself.
    EXPECT_EQ(menu->find("save"), save);

    // Into another menu: it leaves the first.
    ASSERT_TRUE(edit->insert(0, {save}));
    EXPECT_EQ(ids(*file), (std::vector<std::string>{"open"}));
    EXPECT_EQ(save->parent(), edit);
    // Within one menu: the position counts the entries as they were.
    auto close = node(MenuKind::MenuItem, "close");
    ASSERT_TRUE(file->insert(1, {close}));
    // The menu is [open, close] here, so position 2 means the end, counted with open still in its
    // old place. Once open is taken out that place becomes 1, and the result is [close, open].
    // Using 2 unchanged after the removal would point past the end.
    ASSERT_TRUE(file->insert(2, {open}));
    EXPECT_EQ(ids(*file), (std::vector<std::string>{"close", "open"}));

    // Nothing that would make the tree hold itself, or a menu as an entry.
    EXPECT_EQ(file->insert(0, {menu}).error(), "A menu cannot be an entry.");
    EXPECT_EQ(file->insert(0, {file}).error(), "A menu cannot be an entry of itself.");
    auto inner = node(MenuKind::Submenu, "inner");
    ASSERT_TRUE(file->insert(0, {inner}));
    // The loop would be indirect here: file already holds inner. Comparing the entry with the
    // target alone would miss it, so the target's ancestors count too.
    EXPECT_EQ(inner->insert(0, {file}).error(), "A menu cannot be an entry of itself.");
    // All or none: the good entry before the bad one did not move.
    EXPECT_EQ(edit->insert(0, {open, edit}).error(), "A menu cannot be an entry of itself.");
    EXPECT_EQ(open->parent(), file);
    EXPECT_EQ(open->insert(0, {save}).error(), "A MenuItem holds no entries.");
    // After the refused calls edit still holds just save, so 0 and 1 are the valid positions; the
    // position equal to the length appends, as the insert of close into file did.
    EXPECT_EQ(edit->insert(5, {close}).error(), "The position 5 is past the end of a menu of 1 entries.");
}

TEST(MenuTree, DepthAndLengthAreBounded) {
    auto top = node(MenuKind::Menu, "top");
    auto at = top;
    // The top menu is level 1 and the loop adds levels 2 to 8, so `at` ends as the deepest submenu
    // allowed and the next insert would make level 9.
    for (std::size_t level = 2; level <= kMaxMenuDepth; ++level) {
        auto sub = node(MenuKind::Submenu, fmt::format("s{}", level));
        ASSERT_TRUE(at->insert(0, {sub})) << level;
        at = sub;
    }
    EXPECT_EQ(at->insert(0, {node(MenuKind::Submenu, "deeper")}).error(),
              "Menus nest at most 8 levels deep.");
    // A deep branch cannot be hung below another menu either.
    auto other = node(MenuKind::Menu, "other");
    auto holder = node(MenuKind::Submenu, "holder");
    ASSERT_TRUE(other->insert(0, {holder}));
    // The branch taken from top is 7 levels tall (2 to 8) and holder is at level 2, which would
    // make 9 levels. The check has to count the height of what is inserted as well as the depth of
    // the target.
    EXPECT_FALSE(holder->insert(0, {top->items().front()}));

    auto wide = node(MenuKind::Menu, "wide");
    std::vector<std::shared_ptr<MenuNode>> many;
    // The loop includes the limit itself, so it makes 257 entries, one too many. They are inserted
    // in one call, and the refusal must leave the menu empty rather than filled up to 256.
    for (std::size_t i = 0; i <= kMaxMenuItems; ++i)
        many.push_back(node(MenuKind::MenuItem, std::to_string(i)));
    EXPECT_EQ(wide->insert(0, many).error(), "A menu holds at most 256 entries.");
    EXPECT_TRUE(wide->items().empty());
}

class MenuCommands : public ::testing::Test {
protected:
    // A default-constructed JSON value is null, not an empty object, so a call without arguments
    // is turned into {} before it reaches the command. The plugin's name is part of `command` here
    // because the tests call two plugins.
    CommandResult call(const std::string& window, const std::string& command, const ordered_json& args = {}) {
        return calls_.call(window, command, args.is_null() ? ordered_json::object() : args);
    }
    // Both plugins run on the same app and share each window's resource table. That is what lets a
    // menu entry name an image by its number.
    testing::PluginCalls calls_{{{"menu", menu_command_table()}, {"image", image_command_table()}}};
};

TEST_F(MenuCommands, AMenuBuiltFromOptionsIsReachedThroughItsEntries) {
    // In the JSON library's brace syntax a list of pairs that each start with a string becomes an
    // object, and any other list an array. No entry names its kind: "items" makes a Submenu,
    // "checked" a Check, and "item" a predefined entry.
    auto made = call("main", "menu|new",
                     {{"kind", "Menu"},
                      {"options",
                       {{"items",
                         {{{"text", "File"},
                           {"items",
                            {{{"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}},
                             {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
                             {{"item", "Separator"}},
                             {{"item", "Quit"}}}}}}}}}});
    ASSERT_TRUE(made) << made.error();
    // The first element of the answer is the new node's resource number. The lists from `items`,
    // `get` and `remove_at` describe an entry as number, id and kind, in that order.
    const auto menu = (*made)[0].get<std::uint32_t>();

    auto top = call("main", "menu|items", {{"rid", menu}});
    ASSERT_TRUE(top) << top.error();
    ASSERT_EQ(top->size(), 1u);
    EXPECT_EQ((*top)[0][2], "Submenu");
    const auto file = (*top)[0][0].get<std::uint32_t>();
    EXPECT_EQ(call("main", "menu|text", {{"rid", file}}), ordered_json("File"));

    // The entry is asked for at the top menu although it sits one level down in File, so the
    // command searches submenus too.
    auto wrap = call("main", "menu|get", {{"rid", menu}, {"id", "wrap"}});
    ASSERT_TRUE(wrap && wrap->is_array()) << wrap->dump();
    const auto wrap_rid = (*wrap)[0].get<std::uint32_t>();
    EXPECT_EQ((*wrap)[2], "Check");
    EXPECT_EQ(call("main", "menu|is_checked", {{"rid", wrap_rid}}), ordered_json(true));
    // A setter answers null, which is what an empty ordered_json() stands for in these
    // comparisons.
    EXPECT_EQ(call("main", "menu|set_checked", {{"rid", wrap_rid}, {"checked", false}}), ordered_json());
    // The kind is optional. When it is given it must match the node, or the call is refused.
    EXPECT_EQ(call("main", "menu|is_checked", {{"rid", wrap_rid}, {"kind", "Check"}}), ordered_json(false));
    // Asking again gives the same resource, not a new one.
    EXPECT_EQ(call("main", "menu|get", {{"rid", menu}, {"id", "wrap"}}), *wrap);
    EXPECT_EQ(call("main", "menu|get", {{"rid", menu}, {"id", "nothing"}}), ordered_json());

    // The predefined entry took its standard text.
    auto entries = call("main", "menu|items", {{"rid", file}});
    ASSERT_EQ(entries->size(), 4u);
    // Index 3 is the last of the four entries, in the order of the options: open, wrap, separator,
    // Quit. It was made without a text.
    EXPECT_EQ(call("main", "menu|text", {{"rid", (*entries)[3][0]}}), ordered_json("Quit"));

    // Out of the file menu and back in at the front.
    auto removed = call("main", "menu|remove_at", {{"rid", file}, {"position", 0}});
    ASSERT_TRUE(removed && removed->is_array());
    EXPECT_EQ((*removed)[1], "open");
    // A position past the end answers null here, unlike insert, which refuses it with an error.
    EXPECT_EQ(call("main", "menu|remove_at", {{"rid", file}, {"position", 9}}), ordered_json());
    EXPECT_EQ(call("main", "menu|prepend", {{"rid", file}, {"items", {{(*removed)[0], "MenuItem"}}}}),
              ordered_json());
    EXPECT_EQ((*call("main", "menu|items", {{"rid", file}}))[0][1], "open");
    EXPECT_EQ(call("main", "menu|remove", {{"rid", file}, {"item", {(*removed)[0], "MenuItem"}}}),
              ordered_json());
    // The entry was taken out by the call before, so its number still names a live node but no
    // longer one in this menu. The entry may be given by its number alone, without the kind.
    EXPECT_EQ(call("main", "menu|remove", {{"rid", file}, {"item", {(*removed)[0]}}}).error(),
              "That entry is not in resource " + std::to_string(file) + ".");
}

TEST_F(MenuCommands, EachKindTakesOnlyWhatItHas) {
    auto item = call("main", "menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Go"}}}});
    auto menu = call("main", "menu|new", {{"kind", "Menu"}});
    ASSERT_TRUE(item && menu);
    // These are JSON copies of the resource numbers, so they can go straight back into arguments,
    // and dump() prints them as they appear in the messages.
    const auto i = (*item)[0], m = (*menu)[0];
    EXPECT_EQ(call("main", "menu|is_checked", {{"rid", i}}).error(), "A MenuItem has no check mark.");
    EXPECT_EQ(call("main", "menu|text", {{"rid", m}}).error(), "A Menu has no text.");
    EXPECT_EQ(call("main", "menu|set_icon", {{"rid", i}, {"icon", nullptr}}).error(),
              "A MenuItem has no icon.");
    // The number is good but the caller's idea of its kind is not. The command is refused even
    // though a MenuItem does have a text.
    EXPECT_EQ(call("main", "menu|text", {{"rid", i}, {"kind", "Check"}}).error(),
              "Resource " + i.dump() + " is a MenuItem, not a Check.");
    // The list is empty, so there is nothing to insert, yet the kind of the target is still
    // checked.
    EXPECT_EQ(call("main", "menu|append", {{"rid", i}, {"items", ordered_json::array()}}).error(),
              "A MenuItem holds no entries.");
    EXPECT_EQ(call("main", "menu|set_accelerator", {{"rid", i}, {"accelerator", "Ctrl+Nope"}}).error(),
              "The accelerator \"Ctrl+Nope\" has an unknown key \"Nope\".");
    EXPECT_EQ(call("main", "menu|set_accelerator", {{"rid", i}, {"accelerator", "Ctrl+G"}}), ordered_json());
    EXPECT_EQ(call("main", "menu|set_text", {{"rid", i}, {"text", "Went"}}), ordered_json());
    EXPECT_EQ(call("main", "menu|text", {{"rid", i}}), ordered_json("Went"));

    EXPECT_EQ(call("main", "menu|new", {{"kind", "Predefined"}, {"options", {{"item", "About"}}}}).error(),
              "the predefined menu item About is not supported on this platform");
    // A predefined entry can also be named by an object whose key is the name, here with null as
    // its value. Both forms lead to the same refusal.
    EXPECT_EQ(call("main", "menu|new", {{"kind", "Predefined"}, {"options", {{"item", {{"Hide", nullptr}}}}}})
                  .error(),
              "the predefined menu item Hide is not supported on this platform");
    // The menu is a live resource of the right kind, so the error concerns the platform and not
    // the argument.
    EXPECT_EQ(call("main", "menu|set_as_help_menu_for_nsapp", {{"rid", m}}).error(),
              "plugin:menu|set_as_help_menu_for_nsapp is not supported on this platform");
    EXPECT_EQ(call("main", "menu|set_as_windows_menu_for_nsapp", {{"rid", m}}).error(),
              "plugin:menu|set_as_windows_menu_for_nsapp is not supported on this platform");
}

TEST_F(MenuCommands, AWindowReachesOnlyItsOwnNodesAndImages) {
    auto menu = call("main", "menu|new", {{"kind", "Menu"}});
    auto office_item =
        call("office", "menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Office's"}}}});
    auto office_other = call("office", "menu|new", {{"kind", "MenuItem"}});
    ASSERT_TRUE(menu && office_item && office_other);
    // One number, two windows, two different nodes.
    EXPECT_EQ((*menu)[0], 1);
    EXPECT_EQ((*office_item)[0], 1);
    EXPECT_EQ(call("office", "menu|text", {{"rid", 1}}), ordered_json("Office's"));
    EXPECT_EQ(call("main", "menu|text", {{"rid", 1}}).error(), "A Menu has no text.");
    // Number 2 does exist, but in the office window. Entries to append are looked up in the
    // calling window's table, where number 1 is the only one.
    EXPECT_EQ(call("main", "menu|append", {{"rid", 1}, {"items", {{2, "MenuItem"}}}}).error(),
              "This window has no resource 2.");
}

TEST_F(MenuCommands, AnIconEntryShowsAnImageOfItsWindow) {
    auto image = call("main", "image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    ASSERT_TRUE(image);
    auto icon =
        call("main", "menu|new", {{"kind", "Icon"}, {"options", {{"text", "Pic"}, {"icon", *image}}}});
    ASSERT_TRUE(icon) << icon.error();
    // Null takes the icon away and is a valid value for this kind, whereas the same call on a
    // MenuItem is refused.
    EXPECT_EQ(call("main", "menu|set_icon", {{"rid", (*icon)[0]}, {"icon", nullptr}}), ordered_json());
    // The entry's own number is given as the image: it exists in the right window but has the
    // wrong type.
    EXPECT_EQ(call("main", "menu|set_icon", {{"rid", (*icon)[0]}, {"icon", (*icon)[0]}}).error(),
              "Resource " + (*icon)[0].dump() + " is not an image.");
    // The image number is looked up in the window that makes the entry. The office window has no
    // resources yet, so main's image 1 is out of its reach.
    EXPECT_EQ(call("office", "menu|new", {{"kind", "Icon"}, {"options", {{"icon", *image}}}}).error(),
              "This window has no resource 1.");
}

}  // namespace
}  // namespace trelvin::desktop
