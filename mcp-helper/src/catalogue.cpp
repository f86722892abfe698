/*
 * Builds the replies that describe this MCP server to a client: the handshake, the one tool with
 * its input schema, and the one prompt. The lists come from constant text, so they are the same on
 * each call. Only initialize changes shared state: it may set the agent in the ServerContext from
 * the client's name, and it reports the result through Events. get_prompt returns an error string
 * for an unknown name and leaves it to the caller to turn that into a reply.
 */
#include "lib.h"
#include "base/text.h"

namespace tolm::mcp {

using nlohmann::json;
using story_seeds::SeedAgent;

namespace {

// Newest first: initialize offers the first entry when the client asks for a version that isn't
// listed.
constexpr const char* kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// Sent once in the initialize reply, while kToolDescription travels with the tool itself. Both
// state the same rules on voice, privacy and secrets, so a change to one usually needs the same
// change in the other.
constexpr const char* kInstructions =
    "tolm-stories saves story seeds on this computer for the tolm desktop app. When a work session "
    "produced something worth telling colleagues about (a problem solved, a result, something "
    "learned), call save_story_seed once near the end with a short title and what happened. Keep "
    "what the member decided or directed (`decision`, in their voice) apart from what you built "
    "for them (`what_happened`, in your name). Nothing leaves this computer: the member reviews, edits "
    "and approves every seed in tolm \u2192 Story sources first. Never include secrets, "
    "credentials, customer personal data or file paths.";

constexpr const char* kToolDescription =
    "Save a short note about work worth telling colleagues about, as a story seed in the tolm "
    "desktop app on this computer. Use it near the end of a session when something real happened (a "
    "problem solved, a result, something learned). Keep what the member decided or directed "
    "(`decision`, in their voice: \"I chose\u2026\") apart from what you built for them "
    "(`what_happened`, in your name: \"Claude built\u2026\" or \"we\u2026\", never \"I built\" for "
    "your own work); the story credits them for their calls and names you for the building. "
    "Nothing leaves the computer: the member reviews, edits and approves the seed in tolm \u2192 Story "
    "sources before anything is shared. Write plainly and factually; never include secrets, "
    "credentials, customer personal data or file paths. Text over a limit is refused, not cut.";

// In nlohmann's brace syntax a list becomes an object only if each item is a two-item list
// starting with a string; otherwise it becomes an array. That is why properties turns into an
// object, while enum and required turn into arrays of strings. The schema only tells the client
// the limits; nothing here applies them to a call. In JSON Schema maxLength counts characters, not
// bytes, so 120 accented letters still fit in a title.
json seed_tool() {
    json properties = {
        {"title",
         {{"type", "string"},
          {"minLength", 1},
          {"maxLength", 120},
          {"description", "A short headline for the story."}}},
        {"what_happened",
         {{"type", "string"},
          {"minLength", 1},
          {"maxLength", 2000},
          {"description",
           "The problem, what was built (in your name when you built it) and the result, in plain "
           "words \u2014 the facts, not the code."}}},
        {"decision",
         {{"type", "string"},
          {"maxLength", 1000},
          {"description",
           "What the member decided or directed, and why, in their voice (\"I\"). Only calls they "
           "actually made. Optional."}}},
        {"why_it_mattered",
         {{"type", "string"},
          {"maxLength", 1000},
          {"description", "Who it helped or what changed because of it. Optional."}}},
        {"reuse",
         {{"type", "string"},
          {"maxLength", 400},
          {"description",
           "What other teams can reuse (a pattern, a rule of thumb, a lesson). Leave it out when "
           "there is none. Optional."}}},
        {"story_key",
         {{"type", "string"},
          {"pattern", "^k-[0-9a-f]{32}$"},
          {"description",
           "The work's key, exactly as tolm gave it to you in its reminder. Otherwise leave it "
           "out."}}},
        {"pr_number",
         {{"type", "integer"},
          {"minimum", 1},
          {"description",
           "The pull request number tolm's reminder gave you. Otherwise leave it out."}}},
        {"via",
         {{"type", "string"},
          {"enum", {"hook", "ask", "manual"}},
          {"description",
           "\"hook\" when tolm's reminder (or your instructions at pull-request time) asked for "
           "this "
           "seed, \"ask\" when the member asked. Optional."}}},
        {"open_questions",
         {{"type", "array"},
          {"maxItems", 5},
          {"items", {{"type", "string"}, {"minLength", 1}, {"maxLength", 200}}},
          {"description",
           "Things only the member can answer (e.g. the result in numbers). Optional."}}},
    };
    // Only title and what_happened are required, and additionalProperties false means a misspelled
    // member breaks the schema instead of passing unnoticed. The hints tell a client that the tool
    // writes something, doesn't destroy or overwrite, may have a further effect when called twice
    // with the same input, and stays off outside systems.
    return json{{"name", "save_story_seed"},
                {"title", "Save a story seed"},
                {"description", kToolDescription},
                {"inputSchema",
                 {{"type", "object"},
                  {"properties", properties},
                  {"required", {"title", "what_happened"}},
                  {"additionalProperties", false}}},
                {"annotations",
                 {{"title", "Save a story seed"},
                  {"readOnlyHint", false},
                  {"destructiveHint", false},
                  {"idempotentHint", false},
                  {"openWorldHint", false}}}};
}

// The name must match the one get_prompt compares with, or the client would list a prompt it can't
// fetch. arguments uses json::array() because bare empty braces would not produce an empty array.
json seed_prompt() {
    return json{
        {"name", "story-seed"},
        {"title", "Save this work as a story seed"},
        {"description",
         "Ask the agent to write this session's work as a story seed (the problem, what you "
         "did, a decision, the result) for tolm \u2192 Story sources."},
        {"arguments", json::array()}};
}

}  // namespace

// Matches on parts of the name, ignoring ASCII case, so a version or suffix around it does no
// harm. An empty or unfamiliar name gives Unknown.
SeedAgent agent_from_client(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    auto has = [&](std::string_view s) { return lowered.find(s) != std::string::npos; };
    // Tested before plain "claude", which these names also contain; the other way round, "Claude
    // Desktop" would come out as ClaudeCode.
    if (has("claude-ai") || has("claude desktop") || has("claude-desktop"))
        return SeedAgent::ClaudeDesktop;
    if (has("claude")) return SeedAgent::ClaudeCode;
    if (has("codex")) return SeedAgent::Codex;
    return SeedAgent::Unknown;
}

// Lenient about its input: a missing or mistyped member is passed over, so the handshake still
// gets a full reply.
json initialize(const json& params, ServerContext& ctx, const Events& events) {
    // An agent pinned on the command line wins over what the client calls itself. Without a usable
    // clientInfo name, ctx.agent keeps its earlier value.
    if (!ctx.agent_pinned && params.is_object()) {
        auto info = params.find("clientInfo");
        if (info != params.end() && info->is_object()) {
            auto name = info->find("name");
            if (name != info->end() && name->is_string())
                ctx.agent = agent_from_client(name->get<std::string>());
        }
    }
    // A known version is echoed back and anything else gets the newest: "2024-11-05" returns
    // "2024-11-05", while "2023-01-01" returns "2025-06-18". The client then decides whether it
    // can go on with that.
    std::string version = kProtocolVersions[0];
    if (params.is_object()) {
        auto v = params.find("protocolVersion");
        if (v != params.end() && v->is_string())
            for (const char* known : kProtocolVersions)
                if (v->get<std::string>() == known) version = known;
    }
    // Comes after the agent is settled, so the event shows the value that later calls will use.
    events.emit("initialize agent=" + std::string(story_seeds::to_string(ctx.agent)));
    // listChanged is false because the tool and prompt lists are fixed; a client needn't wait for
    // change notices.
    return json{
        {"capabilities",
         {{"prompts", {{"listChanged", false}}}, {"tools", {{"listChanged", false}}}}},
        {"instructions", kInstructions},
        {"protocolVersion", version},
        {"serverInfo", {{"name", kProgramName}, {"title", "tolm Stories"}, {"version", kVersion}}}};
}

json tools_list() { return json{{"tools", json::array({seed_tool()})}}; }

json prompts_list() { return json{{"prompts", json::array({seed_prompt()})}}; }

// The added line makes the agent pass via as "ask", since this prompt is run at the member's
// request and not by the hook. The word has to stay one of the enum values in seed_tool.
std::string prompt_message_text() {
    return std::string(story_seeds::STORY_SEED_PROMPT) + "\n\nPass `via`: \"ask\".";
}

// A missing or non-string name leaves name empty and ends in the same error as an unknown one.
std::expected<json, std::string> get_prompt(const json& params) {
    std::string name;
    if (params.is_object()) {
        auto n = params.find("name");
        if (n != params.end() && n->is_string()) name = n->get<std::string>();
        if (n != params.end() && n->is_string() && name == "story-seed") {
            return json{{"description", "Save this work as a story seed"},
                        {"messages",
                         json::array({{{"role", "user"},
                                       {"content",
                                        {{"type", "text"}, {"text", prompt_message_text()}}}}})}};
        }
    }
    // The name comes from the client and can be of any length, so it is clipped to 64 before being
    // quoted back.
    return std::unexpected("Unknown prompt: " + story_text::clip_chars(name, 64));
}

}  // namespace tolm::mcp
