// The tool catalogue: names, descriptions and input schemas. The schemas
// describe the arguments for the agent; the readers never enforce them.

#include <initializer_list>

#include "agent/mcp_tools.h"

namespace zorvane::agent {
namespace {

using json::Array;
using json::Object;
using json::Value;

// The catalogue fills this by position, so the order of the members is part of its use: a row that
// has a description but no choices or default must write {} and nullptr to reach it. The choices
// list and the views do not own what they point at, so a Property is meant to be read within the
// tool() call that spells it out.
struct Property {
  std::string_view name;
  std::string_view type;
  std::initializer_list<std::string_view> choices = {};
  Value default_value = nullptr;  // null: no "default"
  std::string_view description = {};
};

// Only what a row states is written: {"seed", "integer"} becomes just {"type":"integer"}, while
// {"width", "integer", {}, 1024} also gets "default":1024.
Value property_schema(const Property& p) {
  Object schema{{"type", p.type}};
  // Every array argument is described as a list of strings, since Property has no member for
  // another element type.
  if (p.type == "array") schema["items"] = Object{{"type", "string"}};
  // An "enum" with no values would permit nothing, so a row without choices leaves the key out.
  // The choices keep the order in which they are listed.
  if (p.choices.size() > 0) {
    Array choices;
    for (std::string_view choice : p.choices) choices.emplace_back(choice);
    schema["enum"] = std::move(choices);
  }
  // The test is for null, not for a false or zero value, so a default of false or 0 would still be
  // written. The price is that null itself cannot be given as a default.
  if (!p.default_value.is_null()) schema["default"] = p.default_value;
  if (!p.description.empty()) schema["description"] = p.description;
  return schema;
}

// Kept apart from the properties so that a tool names only what applies to it, as in {.closed =
// true}. The names in "required" are not checked against the properties, so a misspelt one would
// go out to the agent unnoticed.
struct SchemaShape {
  std::initializer_list<std::string_view> required = {};
  bool closed = false;  // "additionalProperties": false
};

// Builds one descriptor from its parts. A tool without arguments passes {} and still gets a schema
// of type "object" with empty "properties".
Value tool(std::string_view name, std::string_view description,
           std::initializer_list<Property> properties, SchemaShape shape = {}) {
  Object props;
  // The name is the key, so two rows of the same name in one tool would leave only the later one.
  for (const Property& p : properties) props[std::string(p.name)] = property_schema(p);
  Object schema{{"type", "object"}, {"properties", std::move(props)}};
  if (shape.required.size() > 0) {
    Array required;
    for (std::string_view key : shape.required) required.emplace_back(key);
    schema["required"] = std::move(required);
  }
  // When the key is absent, JSON Schema allows further properties. "get_job_status" and
  // "delete_job" are left open in this way, and their reader also takes "job_id".
  if (shape.closed) schema["additionalProperties"] = false;
  return Object{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Tells the agent to fetch the guide before it writes a prompt. The rules named here are spelt out
// in full by build_prompting_guide, so a change to them belongs in both places.
constexpr std::string_view kGuideDescription =
    "Retrieve the official MiniMax-H3 & ostrelle-ai/pellum prompt-writing guide: the "
    "exact six-section Ref2VA schema, retention verbs, mandatory (S1) <d>[Language] ...</d> "
    "speech tags, FL2VA and H3-Image compact rules, photorealism anti-slop rules and the "
    "Never-list. Call this before drafting complex MiniMax-H3 prompts.";

constexpr std::string_view kSystemDescription =
    "Inspect local NVIDIA GPU, live VRAM/RAM/temperature telemetry, hardware safety tier, and "
    "managed pellum/ffmpeg engine status.";

// Explains that accepting the Ideogram license is a step for the user in the app; no tool in the
// catalogue does it.
constexpr std::string_view kModelsDescription =
    "List installed vs missing models per feature (ref2va, fl2va, h3_image, ideogram_image, "
    "upscale), whether the Ideogram 4.6 license is accepted (licenses.ideogram46) and the "
    "available local LoRAs. Ideogram files can only be downloaded from the Zorvane app after "
    "the user accepts its license there.";

constexpr std::string_view kListJobsDescription =
    "List recent local render jobs with status, progress, mode, prompt, and output file path.";

// The ID meant here is the "jobId" argument, which the tool's property row describes as coming
// from the generate tools.
constexpr std::string_view kJobStatusDescription =
    "Get live status, progress percentage, error, or final output file path for a specific "
    "render job ID.";

constexpr std::string_view kDeleteJobDescription =
    "Delete a render job from history and move its rendered output file to the Trash.";

// One tool serves two models with opposite prompt rules, so each rule is tied to its model: h3
// cites <Picture 1>, ideogram46 must not. The default named in the text has to agree with the
// default of the "model" row below.
constexpr std::string_view kImageDescription =
    "Enqueue a still image render. model 'h3' (default) = MiniMax-H3-Image (up to 16.8 MP): "
    "write a compact 2-3 sentence photographic English brief, cite <Picture 1> when refs are "
    "attached, name a concrete lens, lighting and textures, and avoid buzzwords and pixel "
    "sizes. model 'ideogram46' = Ideogram 4.6 for visible text, posters and edits: plain "
    "English, visible text in double quotes, refs named 'the first image', 'the second image' "
    "(never <Picture N> tags), no negative prompt. 0 refs create at width x height (multiples "
    "of 16), 1 ref edits that image at its own size (snapback true keeps untouched pixels), "
    "2-3 refs combine at width x height. When Ideogram's files are missing the call fails with "
    "IDEOGRAM_LICENSE_REQUIRED or IDEOGRAM_MODELS_MISSING: the user must accept the license "
    "and download the files in the Zorvane app.";

// The closing hint uses a mode that build_prompting_guide knows. A mode it does not know would
// fetch the whole guide instead of the one template.
constexpr std::string_view kRef2vaDescription =
    "Enqueue a MiniMax-H3 Ref2VA (Reference-to-Video + synced stereo audio) render job. "
    "OFFICIAL PROMPT RULE: use the exact six-section structure in English (subject_definitions:, "
    "summary:, retention_analysis:, detailed_description:, overall_soundscape:, "
    "non_diegetic_music:), bind <Picture N> inside <Subject N>, and for generated speech write "
    "(S1) with <d>[Language] verbatim words</d> at about 2-3 words per second. Never write (S1) "
    "or <d> tags when audioMode='forced' or an audioFile is set. Call "
    "get_prompting_guide(mode='ref2va') for the exact template.";

// The ban on picture and subject tags is repeated in the "prompt" row and in mcp_instructions,
// because an agent may read only one of them. Change them together.
constexpr std::string_view kFl2vaDescription =
    "Enqueue a MiniMax-H3 FL2VA (First/Last Frame Image-to-Video + synced stereo audio) render "
    "job. OFFICIAL PROMPT RULE: NEVER write <Picture 1> or <Subject 1> (firstFrame/lastFrame are "
    "unlabeled keyframes!). Use a compact 1-3 sentence motion brief for non-speech transitions "
    "and loops, or the six sections with (S1) <d>[Language] ...</d> for generated speech.";

}  // namespace

// Each name must also have its branch in call_mcp_tool, or the agent is offered a tool that
// answers "Unknown MCP tool". The choices of "mode" are likewise the names build_prompting_guide
// compares against. The defaults here only inform the agent: changing one does not change what the
// readers do when the argument is left out. "forced" is an audio mode of Ref2VA alone, so the
// FL2VA row does not list it.
json::Array build_mcp_tool_list() {
  return Array{
      tool("get_prompting_guide", kGuideDescription,
           {{"mode",
             "string",
             {"all", "ref2va", "fl2va", "h3_image", "ideogram", "swap"},
             "all",
             "Filter guide by MiniMax-H3 modality"}},
           {.closed = true}),
      tool("get_system_status", kSystemDescription, {}, {.closed = true}),
      tool("list_models", kModelsDescription, {}, {.closed = true}),
      tool("list_jobs", kListJobsDescription, {}, {.closed = true}),
      tool("get_job_status", kJobStatusDescription,
           {{"jobId", "string", {}, nullptr, "Render job UUID returned by generate_* tools"}},
           {.required = {"jobId"}}),
      tool("delete_job", kDeleteJobDescription, {{"jobId", "string"}}, {.required = {"jobId"}}),
      tool("generate_image", kImageDescription,
           {{"model",
             "string",
             {"h3", "ideogram46"},
             "h3",
             "h3 = MiniMax-H3-Image, ideogram46 = Ideogram 4.6"},
            {"prompt",
             "string",
             {},
             nullptr,
             "h3: compact 2-3 sentence photographic English prompt (cite <Picture 1> if refs are "
             "attached). ideogram46: plain English, visible text in double quotes, refs as 'the "
             "first image'."},
            {"width", "integer", {}, 1024},
            {"height", "integer", {}, 1024},
            {"refs",
             "array",
             {},
             nullptr,
             "Optional local image paths (h3: <Picture 1..N>; ideogram46: at most 3, "
             "first/second/third image)"},
            {"snapback",
             "boolean",
             {},
             true,
             "ideogram46 with exactly 1 ref: true keeps every pixel the prompt does not change; "
             "false lets lighting and background change"},
            {"seed", "integer"},
            {"loras", "array"}},
           {.required = {"prompt"}}),
      tool("generate_video_ref2va", kRef2vaDescription,
           {{"prompt",
             "string",
             {},
             nullptr,
             "Official MiniMax-H3 6-section prompt referencing <Picture 1..N> / <Video 1>"},
            {"refs",
             "array",
             {},
             nullptr,
             "Local paths to reference images and/or videos (1-indexed per media type)"},
            {"width", "integer", {}, 768},
            {"height", "integer", {}, 448},
            {"durationSecs", "integer", {}, 5},
            {"audioMode", "string", {"generate", "forced", "none"}, "generate"},
            {"audioFile", "string", {}, nullptr, "Optional local speech/music file path"},
            {"qualityPreset", "string", {"draft", "turbo", "full_quality"}, "turbo"},
            {"seed", "integer"},
            {"loras", "array"}},
           {.required = {"prompt"}}),
      tool("generate_video_fl2va", kFl2vaDescription,
           {{"prompt",
             "string",
             {},
             nullptr,
             "Concrete camera mechanics + causal motion bridge + ambient soundscape (NEVER write "
             "<Picture 1>)"},
            {"firstFrame", "string", {}, nullptr, "Local path to opening frame image"},
            {"lastFrame", "string", {}, nullptr, "Optional local path to closing frame image"},
            {"width", "integer", {}, 768},
            {"height", "integer", {}, 448},
            {"durationSecs", "integer", {}, 5},
            {"audioMode", "string", {"generate", "none"}, "generate"},
            {"audioFile", "string", {}, nullptr, "Optional local speech/music file path"},
            {"qualityPreset", "string", {"draft", "turbo", "full_quality"}, "turbo"},
            {"seed", "integer"}},
           {.required = {"prompt"}}),
  };
}

}  // namespace zorvane::agent
