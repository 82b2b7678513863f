/*
 * Answers the JSON-RPC messages an MCP client sends to the tool bridge. handle checks the shape of
 * a message, then serves initialize, ping, tools/list and tools/call, and returns no value where
 * no reply is due. Apart from ping, each of these asks for the calling tab's toolset afresh, so
 * the instructions, the list and the calls follow what that tab is offered at that moment.
 * Malformed requests and a missing toolset become JSON-RPC errors, while a tool that fails is
 * reported inside a successful answer.
 */
#include "bridge/handler.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "json/member.hpp"
#include "json/reader.hpp"
#include "mcp/protocol.hpp"
#include "util/version.hpp"

namespace trelvin::app::bridge {

namespace {

// One sentence per entry, with the tools it tells the agent to call;
// joined by single spaces.
struct Sentence {
    std::string_view text;
    // Unused places stay empty, and bridge_instructions counts an empty one as met. A sentence
    // with no needs is therefore told to every agent.
    std::array<std::string_view, 2> needs{};
};
// The order carries meaning: sentences such as "Not a link to it" or "Its fields:" lean on the one
// before. A sentence that names a tool should list it in needs, or agents without that tool are
// told to call it. The size must match the list: one entry too many does not compile, and one too
// few leaves an empty sentence that adds a stray space to the text.
constexpr std::array<Sentence, 33> kInstructionSentences = {{
    {"You are running in a Trelvin tab."},
    {"When the person asks to schedule something (\"every morning at 8\", \"tomorrow at 8am\"), use "
     "app_control `create_schedule`; to set up a workflow, use `create_workflow`.",
     {"app_control", "create_workflow"}},
    {"Use these Trelvin tools, not your provider's scheduler (CronCreate, /schedule, /loop or the like) or "
     "ad-hoc scripts, unless the person names one: a Trelvin schedule survives your session and the person "
     "sees it in the app.",
     {"app_control"}},
    {"When the person asks for child agents, sub-agents, parallel agents or an agent per task, open them "
     "with "
     "`open_tabs`, not your provider's own subagent or background-task tool and not git worktrees you make "
     "yourself: only tabs show in the person's sidebar, and their reports come back to you.",
     {"open_tabs"}},
    {"When work has two or more independent parts that touch different files and will each take a while, "
     "offer in one line to give each part its own tab, and open them only once the person says yes.",
     {"open_tabs"}},
    {"Keep small or step-by-step work yourself; your own subagents are fine for quick read-only lookups."},
    {"When the person refers to something in the app (\"this error\", \"that\", \"here\", \"why is it red\", "
     "\"what am I seeing\"), call `see_app` to see what their Trelvin window shows instead of asking them; a "
     "message that points at the screen may already carry it in a <looking_at> block.",
     {"see_app"}},
    {"Anything you skipped, assumed, did not test or are unsure of: say it with the `flag` tool, one call "
     "each, not only in prose, where the person misses it.",
     {"flag"}},
    {"Any question the person must answer before you can go on (\"Should I ship it?\", \"Open the three "
     "tabs?\"): ask it with the `ask` tool, with choices when a few answers cover it, not only in prose, "
     "where it scrolls away and your work stalls.",
     {"ask"}},
    {"`ask` does not wait: carry on with what you can, or end your turn.", {"ask"}},
    {"When a diagram, map, sketch, chart or picture would help, draw it as an SVG (or PNG) file and embed it "
     "in your answer as an image with its full path, `![what it shows](/full/path/to/file.svg)`: the chat "
     "renders it inline."},
    {"Not a link to it, not a mermaid block, ASCII art or bare path, and not opened in an outside viewer."},
    {"To show the person any other file (a doc, a diff, code you changed), app_control `call` "
     "`open_file_beside` with its absolute path: it opens beside the chat.",
     {"app_control"}},
    {"Do not run `open`, `zed`, `code`, `cursor`, `xdg-open` or any other outside editor or viewer unless "
     "the "
     "person asks for one by name."},
    {"A 3D model you write or change is embedded the same way, `![part](/full/path/to/part.step)`: with the "
     "person's CAD & BIM add-on on (Settings > Add-ons), the chat shows it in a 3D viewer where they "
     "measure, "
     "cut a section and pin comments that come back to you; with it off it is a plain file chip."},
    {"It renders STL, 3MF, OBJ, glTF/GLB, DXF, STEP/IGES and IFC (DWG only if they installed LibreDWG)."},
    {"Write models with your own tools: build123d or CadQuery for STEP/STL/glTF, IfcOpenShell for IFC, ezdxf "
     "for DXF."},
    {"Revit RVT cannot be shown: ask for an IFC export."},
    {"A building's disciplines (architecture, structure, plumbing, electrical, HVAC) are one IFC file each, "
     "written by one tab each in its own worktree: two tabs never write the same file."},
    {"A child tab reports its file's full path; the tab that opened it copies it next to the federation "
     "file."},
    {"List them in a federation file `<project>.bim.json` and embed that instead: the viewer shows them "
     "together, each with its own toggle and colour, over the 2D plan."},
    {"Its fields:"},
    {"`models` [{discipline, path, tab}] (`tab` is the agent name that owns the file, so a comment pinned on "
     "it goes to that tab), `grid` {x, y: [{name, at}]} and `levels` [{name, elevation}], the grid and "
     "levels "
     "every discipline aligns to (read them, never redefine them), and `underlay` {path, scale, origin: [x, "
     "y]}: a DXF, PNG or JPEG (a PDF page as a PNG), scale in model units per drawing unit or pixel."},
    {"Paths are relative to the file."},
    {"Structural, plumbing, electrical and HVAC models you write are drafts for licensed professionals to "
     "check, never a design to build from: say so when you present one."},
    {"Before you model a building or anything else the person describes (in words or reference images), "
     "write "
     "a `design-brief.md` checklist (`- [ ]` lines) in the project: program and rooms with sizes, style and "
     "palette, key features, must-haves and nice-to-haves, assumptions."},
    {"Restate it and ask the person (your parent, if a tab opened you) to confirm or edit it with `ask`.",
     {"ask"}},
    {"Reference images show intent (layout, mood, level of detail); a request to copy a copyrighted design "
     "gets one line in the brief, and the design stays original unless they insist."},
    {"Call `cad_kit` and build with its blocks (walls with openings, roofs, bay windows, stairs, chimney, "
     "porch, furniture kits) instead of bare boxes, must-haves first.",
     {"cad_kit"}},
    {"Look at what you made: after each modelling round, `cad_render` the iso, front, side and a cutaway per "
     "storey, mark each brief item met, partial or missing against the images, and fix the misses before you "
     "report.",
     {"cad_render"}},
    {"Never simplify silently: anything from the brief you leave out or cut down, say so and `flag` it.",
     {"flag"}},
    {"Report with the checklist and the images embedded."},
    {"A child tab ends its turn after it reports and never waits, sleeps or polls: a message to a tab whose "
     "turn is running is queued until that turn ends."},
}};

}  // namespace

// The full text, as if every tool were offered. It is built once, on the first call, and the
// reference stays valid for the rest of the run.
const std::string& bridge_instructions() {
    static const std::string text = bridge_instructions([](std::string_view) { return true; });
    return text;
}

std::string bridge_instructions(const std::function<bool(std::string_view)>& offered) {
    std::string joined;
    for (const Sentence& sentence : kInstructionSentences) {
        // Every named tool must be offered, not just one of them. With app_control but no
        // create_workflow, the scheduling sentence is skipped, while the next one, which needs
        // app_control alone, stays.
        if (!std::all_of(sentence.needs.begin(), sentence.needs.end(),
                         [&](std::string_view tool) { return tool.empty() || offered(tool); }))
            continue;
        // The space goes in only once there is text, so skipped sentences leave neither a leading
        // nor a double space.
        if (!joined.empty()) joined.push_back(' ');
        joined.append(sentence.text);
    }
    return joined;
}

ordered_json bridge_server_info(std::string_view requested_version, std::string instructions) {
    ordered_json info = ordered_json::object();
    // The answer carries the version that was agreed on, which need not be the one the client
    // asked for.
    info["protocolVersion"] = mcp::negotiate_protocol_version(requested_version);
    // The empty object announces that tools are supported, with no optional features such as
    // notices of a changed list.
    info["capabilities"] = {{"tools", ordered_json::object()}};
    info["serverInfo"] = {{"name", "Trelvin"}, {"version", util::kVersion}};
    info["instructions"] = std::move(instructions);
    return info;
}

ordered_json tool_result_to_mcp(const tools::ToolOutput& output) {
    ordered_json content = ordered_json::array();
    // The text block is put in even when the text is empty, so content always has at least one
    // element; images follow in their own order.
    content.push_back({{"type", "text"}, {"text", output.text}});
    for (const auto& image : output.images)
        content.push_back({{"type", "image"}, {"data", image.data}, {"mimeType", image.media_type}});
    ordered_json result = {{"content", std::move(content)}, {"isError", output.is_error}};
    // Some clients read a text that parses as JSON as the structured result,
    // which must be an object: any other value goes inside one.
    auto value = json::read(output.text, {json::Duplicates::KeepLast});
    // The text 42 gives {"value":42}, and [1,2] gives {"value":[1,2]}. Text that parses as an
    // object, such as {"a":1}, gets no structuredContent, and neither does prose, which does not
    // parse.
    if (value && !value->is_object()) result["structuredContent"] = {{"value", std::move(*value)}};
    return result;
}

namespace {

ordered_json failure(ordered_json id, int code, std::string message) {
    return acp::failure_answer(std::move(id), acp::RequestFailure{code, std::move(message)});
}

}  // namespace

// Null, booleans and fractions such as 1.5 are refused; negative and unsigned whole numbers both
// count as integers.
bool valid_request_id(const ordered_json& id) { return id.is_string() || id.is_number_integer(); }

// The order of the checks matters: the member lookups need an object, and reading the method name
// needs a string. Each branch at the end moves request_id and params away, so nothing may use them
// after a branch has been taken.
boost::asio::awaitable<std::optional<ordered_json>> BridgeHandler::handle(
    std::optional<Caller> caller, ordered_json message, std::shared_ptr<CancelToken> cancel) {
    // A batch, which is an array, also ends here with one error and a null id; its elements are
    // not looked at.
    if (!message.is_object()) co_return failure(nullptr, -32600, "Invalid Request");
    auto method = message.find("method");
    auto id = message.find("id");
    // Answers of the client (it is never asked anything) and notifications
    // (initialized, cancelled) need no reply.
    if (method == message.end() && id != message.end() &&
        (message.contains("result") || message.contains("error")))
        co_return std::nullopt;
    // An id the client could not match an answer to is answered with null.
    if (id != message.end() && !valid_request_id(*id)) co_return failure(nullptr, -32600, "Invalid Request");
    // Without a usable method the id decides: {"id":7,"method":5} is answered with an error under
    // id 7, while {"method":5} gets no reply at all.
    if (method == message.end() || !method->is_string()) {
        if (id == message.end()) co_return std::nullopt;
        co_return failure(*id, -32600, "Invalid Request");
    }
    // This must stay ahead of the dispatch: a tools/call sent without an id runs no tool, since
    // its result could not be delivered.
    if (id == message.end()) co_return std::nullopt;
    ordered_json request_id = *id;
    ordered_json params = ordered_json::object();
    // Moving the value out empties the member but does not remove it, so the method iterator used
    // just below stays valid. Params that are not an object count as empty: initialize still
    // works, and tools/call then fails for want of a name.
    if (auto p = message.find("params"); p != message.end() && p->is_object()) params = std::move(*p);
    const std::string name = method->get<std::string>();
    if (name == "initialize") {
        const std::string* requested = json::find_string_member(params, "protocolVersion");
        const std::string version = requested ? *requested : "";
        // The instructions name only tools this tab is offered.
        auto registry = co_await toolsets_->tab_toolset(caller);
        // A toolset that cannot be had does not fail the handshake. The predicate then answers
        // false for every tool, and the client gets only the sentences that need none. The lambda
        // may capture by reference because it is used only before this call returns.
        std::string instructions = bridge_instructions(
            [&](std::string_view tool) { return registry && registry->find(std::string(tool)) != nullptr; });
        co_return acp::success_answer(std::move(request_id),
                                      bridge_server_info(version, std::move(instructions)));
    }
    // Answered without a toolset, so a ping succeeds even for a caller that has none.
    if (name == "ping") co_return acp::success_answer(std::move(request_id), ordered_json::object());
    if (name == "tools/list") co_return co_await list_tools(std::move(caller), std::move(request_id));
    if (name == "tools/call")
        co_return co_await call_tool(std::move(caller), std::move(request_id), std::move(params),
                                     std::move(cancel));
    co_return failure(std::move(request_id), acp::rpc_error::kMethodNotFound, "Method not found");
}

boost::asio::awaitable<ordered_json> BridgeHandler::list_tools(std::optional<Caller> caller,
                                                               ordered_json id) {
    auto registry = co_await toolsets_->tab_toolset(std::move(caller));
    // The toolset's own error is passed on as the JSON-RPC failure, so the client sees why it has
    // no tools instead of an empty list.
    if (!registry) co_return acp::failure_answer(std::move(id), registry.error());
    ordered_json listed = ordered_json::array();
    for (auto& def : registry->list_tool_definitions()) {
        // MCP wants an object as the input schema, so a definition with anything else is listed
        // with an empty one, which sets no limits on the arguments.
        ordered_json schema =
            def.input_schema.is_object() ? std::move(def.input_schema) : ordered_json::object();
        listed.push_back(
            {{"name", def.name}, {"description", def.description}, {"inputSchema", std::move(schema)}});
    }
    co_return acp::success_answer(std::move(id), {{"tools", std::move(listed)}});
}

// Failures come in two layers. A missing name, arguments of the wrong kind or an unavailable
// toolset give a JSON-RPC error, and no tool runs. Once the registry has been called the answer is
// a success, and isError inside the result tells whether the tool itself failed.
boost::asio::awaitable<ordered_json> BridgeHandler::call_tool(std::optional<Caller> caller, ordered_json id,
                                                              ordered_json params,
                                                              std::shared_ptr<CancelToken> cancel) {
    const std::string* name = json::find_string_member(params, "name");
    if (!name)
        co_return failure(std::move(id), acp::rpc_error::kInvalidParams, "tools/call needs a tool name");
    const std::string tool = *name;
    // Only named arguments: a list would be bound to the tool's fields by position.
    ordered_json args = ordered_json::object();
    // Arguments may be left out, and the tool then gets an empty object. An explicit null is
    // present but not an object, so it is refused like a list.
    if (auto a = params.find("arguments"); a != params.end()) {
        if (!a->is_object())
            co_return failure(std::move(id), acp::rpc_error::kInvalidParams,
                              "tools/call arguments must be an object");
        args = std::move(*a);
    }
    // The caller is passed as a copy because it is still needed for the context and for
    // after_tool_call. The tool name is not checked here: what the registry makes of an unknown
    // one comes back as its output.
    auto registry = co_await toolsets_->tab_toolset(caller);
    if (!registry) co_return acp::failure_answer(std::move(id), registry.error());
    // The calling tab travels with the call, for tools that act for "this tab".
    calls::CallContext context;
    // A call without a caller leaves tab_id at its default.
    if (caller) context.tab_id = caller->tab_id;
    context.origin = calls::Origin::Agent;
    // The token goes to the running tool; handle passes it on for tools/call alone, so the other
    // methods do not watch it.
    context.cancel = std::move(cancel);
    auto output = co_await registry->call_tool(tool, std::move(args), std::move(context));
    // Awaited before the answer is built, so the client learns the result only after this step has
    // finished. It runs for failed outputs too.
    co_await toolsets_->after_tool_call(caller, tool, output);
    co_return acp::success_answer(std::move(id), tool_result_to_mcp(output));
}

}  // namespace trelvin::app::bridge
