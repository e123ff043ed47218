/*
 * Answers an agent's request for prompt-writing rules with one JSON object, put together from
 * fixed texts. A mode selects which parts go in: the four MiniMax-H3 modes share the same rules
 * and differ in their template, Ideogram gets its own sources and license link, and anything else
 * gets the rules with all the templates. Nothing is read from settings or disk by the code here,
 * and no state is kept between calls. The same rules appear in shorter form in the MCP
 * instructions and tool descriptions, so the wording has to be kept in step.
 */
#include "agent/prompting_guide.h"

#include <array>

#include "models/licenses.h"

namespace zorvane::agent {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Makes a JSON array of strings from a plain list. The order is kept, which matters for the
// section headers.
Array texts(std::initializer_list<std::string_view> items) {
  Array out;
  for (std::string_view item : items) out.emplace_back(item);
  return out;
}

// Also the sources of the "h3_image" and "all" answers, not only of the video modes.
Array video_sources() {
  return texts({
      "https://huggingface.co/MiniMaxAI/MiniMax-H3/blob/main/docs/"
      "VIDEO_PROMPT_WRITING_GUIDE_ref_en.md",
      "https://huggingface.co/MiniMaxAI/MiniMax-H3/blob/main/docs/"
      "VIDEO_PROMPT_WRITING_GUIDE_base_en.md",
      "https://github.com/MiniMax-AI/MiniMax-H3/blob/main/skills/h3-prompt-writing/SKILL.md",
      "https://github.com/ostrelle-ai/pellum/blob/main/skills/pellum/models/minimax-h3.md",
  });
}

// Used by the "ideogram" answer alone; the "all" answer carries the Ideogram template without
// these links.
Array ideogram_sources() {
  return texts({
      "https://github.com/ostrelle-ai/pellum/blob/main/skills/pellum/models/ideogram-4.6.md",
      "https://github.com/ostrelle-ai/pellum/blob/main/skills/pellum/tasks/image-edit.md",
  });
}

// The headers are an array because their order is part of the rule, and both six-section templates
// below follow it. Picture and audio verbs are separate lists because they are not
// interchangeable: "fully_copy" is for audio only, while "weak_reference" stands in both. The task
// prefixes go in brackets at the start of the summary and can be joined, as the swap template does
// with three of them.
Value six_section_schema() {
  return Object{
      {"headersInExactOrder",
       texts({"subject_definitions:", "summary:", "retention_analysis:", "detailed_description:",
              "overall_soundscape:", "non_diegetic_music:"})},
      {"taskPrefixes", texts({"reference generation", "video editing", "video continuation",
                              "keyframe completion", "audio reuse", "audio reference"})},
      {"visualRetentionVerbs", texts({"fully_preserved", "partially_preserved",
                                      "attribute_transfer", "weak_reference", "newly_generated"})},
      {"audioRetentionVerbs",
       texts({"fully_copy", "partially_copy", "reference", "weak_reference"})},
  };
}

Value speech_rules() {
  return Object{
      {"syntax",
       "<Subject 1> (S1) leans toward the lens and, in a warm, unhurried voice, says: "
       "<d>[Thai] \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a "
       "\u0e22\u0e34\u0e19\u0e14\u0e35\u0e15\u0e49\u0e2d\u0e19\u0e23\u0e31\u0e1a</d>"},
      {"pacingBudget", "2 to 3 spoken words per second of clip"},
      {"forcedOrExternalAudioException",
       "NEVER write (S1) or <d> tags when audioMode is 'forced' or an external audioFile is "
       "attached."},
  };
}

// Sent with every answer except the "ideogram" one. The buzzwords are single terms to leave out of
// a prompt, while the never-list holds whole rules, so the two stay separate lists.
Value photorealism_rules() {
  return Object{
      {"cameraFormula",
       "shot size / position + movement verb (track, push in, pull back, pan, tilt, orbit, "
       "handheld, static) + direction + speed + subject followed"},
      {"causalActionChain",
       "initial state -> trigger -> acceleration -> primary action -> contact/reaction -> final "
       "state"},
      {"prefer",
       texts({"Lighting: overcast or natural window daylight, neutral practical indoor lamps",
              "Lens and focus: 28mm/35mm/85mm concrete focal feel, deep smartphone focus or "
              "slight natural handheld drift",
              "Texture: natural unretouched skin pores, stray hairs, authentic cotton/wool "
              "fabric weave"})},
      {"avoidBuzzwords", texts({"cinematic", "photorealistic", "hyperrealistic", "8K",
                                "masterpiece", "epic", "dynamic camera", "teal-and-orange HDR"})},
      {"strictNeverList",
       texts({"Never name guides, masks, skeletons, dots, blur, or wireframes (even to forbid "
              "them) in standard prompts",
              "Never describe removed or hidden objects \u2014 describe only the visible target "
              "scene",
              "Never write pixel dimensions (1080p, 768x448) or aspect ratios (16:9) inside "
              "prompt text"})},
  };
}

// A complete prompt to imitate, with every header present: the last section says N/A instead of
// being dropped. The spoken line has ten words, which at the 2 to 3 words per second of
// speech_rules takes about 3.3 to 5 seconds and so fits the catalogue's default clip of 5 seconds.
constexpr std::string_view kRef2vaTemplate =
    "subject_definitions:\n"
    "<Subject 1>: the woman shown in <Picture 1>, early thirties, shoulder-length black hair, "
    "olive linen shirt.\n"
    "\n"
    "summary:\n"
    "[reference generation] <Subject 1> greets the viewer from a small sunlit kitchen, then "
    "lifts a cup of tea toward the lens.\n"
    "\n"
    "retention_analysis:\n"
    "<Subject 1> (throughout [Shot 1]): face, hairstyle, skin tone and shirt fully_preserved "
    "from <Picture 1>.\n"
    "\n"
    "detailed_description:\n"
    "[Shot 1] Medium close-up at eye level, 35mm feel, slow push in. <Subject 1> rests both "
    "hands on the wooden counter, looks up, smiles and (S1) says in a relaxed, friendly voice: "
    "<d>[English] Good morning, come and sit with me for a minute.</d> She then raises the "
    "white cup, steam drifting past her cheek.\n"
    "\n"
    "overall_soundscape:\n"
    "Quiet kitchen room tone, a kettle ticking as it cools, a spoon touching ceramic, birds "
    "faintly outside the window.\n"
    "\n"
    "non_diegetic_music: N/A";

// The rule and an example share one string, because this mode has no sections to fill in. The
// example describes the motion and the sound and cites no picture, as the rule demands.
constexpr std::string_view kFl2vaTemplate =
    "Compact 1-3 sentences (NEVER write <Picture 1> or <Subject 1>). Example: Handheld medium "
    "shot slowly tracking left as the cyclist at the crossing pushes off, the front wheel "
    "lifting slightly before both tyres grip the wet asphalt and the bike accelerates past the "
    "parked van into the street shown at the end. Light rain patters on metal roofs, tyres hiss "
    "on the wet road and a distant bus brakes.";

// The number of references decides how the other arguments are read: with one, width and height
// are ignored; with none, two or three they set the size. The catalogue's default of 1024 meets
// the rule about multiples of 16, being 64 times 16. The inner quotes are escaped because visible
// text has to appear quoted in the prompt itself.
constexpr std::string_view kIdeogramTemplate =
    "Ideogram 4.6 rules: write plain English sentences that describe only what should appear "
    "in the picture; no negative prompt, no six-section format and no <Picture N> tags. Put "
    "every piece of visible text in double quotes and say where it sits, how heavy it is and "
    "what it is made of (for example the headline \"MORNING MARKET\" in bold white sans-serif "
    "letters across the top, painted on weathered wood). Name attached references by position: "
    "\"the first image\", \"the second image\", \"the third image\". The number of references "
    "chooses the mode: 0 references create a new image at width x height (multiples of 16); 1 "
    "reference edits that image at its own size (width and height are ignored; snapback true "
    "keeps every pixel the instruction does not touch, false lets lighting and background "
    "change); 2 or 3 references combine them into a new image at width x height with snapback "
    "off. Describe the change as an instruction and keep the rest of the scene named as it "
    "is. Example edit: Replace the sign above the door in the first image with a hand-painted "
    "board reading \"OPEN DAILY\" in dark green serif letters, keeping the brick wall, the "
    "window reflections and the afternoon light unchanged.";

// The example keeps to its own limit with three sentences: the scene, the lens and light, then the
// texture. Unlike FL2VA, this mode may cite <Picture 1>.
constexpr std::string_view kH3ImageTemplate =
    "Compact 2-3 sentence photographic brief (skip 6-section boilerplate). Example: The man "
    "from <Picture 1> sits on a concrete step outside a corner shop at dusk, holding a paper "
    "cup in both hands and looking past the camera. Shot on an 85mm lens at eye level with "
    "soft overcast light from the left and warm shop light spilling from behind. Natural skin "
    "texture with visible pores, a faded denim jacket with worn seams, slight grain in the "
    "shadows.";

// Each source keeps something different: the picture gives the identity, the video the motion and
// setting, the audio the sound. The speech is reused, not generated, so the text forbids (S1) and
// <d> tags, in line with the exception in speech_rules.
constexpr std::string_view kSwapTemplate =
    "subject_definitions:\n"
    "<Subject 1>: the replacement person from <Picture 1>, keeping their face, hair, skin tone "
    "and body build.\n"
    "\n"
    "summary:\n"
    "[video editing + reference generation + audio reuse] <Subject 1> takes the place of the "
    "person in <Video 1>, performing the same actions with the same timing, while the original "
    "audio of <Audio 1> plays unchanged.\n"
    "\n"
    "retention_analysis:\n"
    "<Subject 1> (throughout [Shot 1]): identity, face, hair and skin tone fully_preserved from "
    "<Picture 1>.\n"
    "<Video 1> (throughout [Shot 1]): motion, timing, framing, camera movement, lighting, props "
    "and background attribute_transfer.\n"
    "<Audio 1> (throughout [Shot 1]): the original voice and ambience fully_copy.\n"
    "\n"
    "detailed_description:\n"
    "[Shot 1] <Subject 1> moves exactly as the person in <Video 1> does, matching every "
    "gesture, head turn and step, in the same room under the same light. The lips follow the "
    "reused speech of <Audio 1>; do not write (S1) or <d> tags, because the audio is reused "
    "rather than generated.\n"
    "\n"
    "overall_soundscape:\n"
    "The original audio of <Audio 1>, kept as it is.\n"
    "\n"
    "non_diegetic_music: N/A";

// The keys are the mode names themselves, so build_prompting_guide can look up a template by the
// mode it was given. A new template needs its mode there and in the catalogue's choices too.
Object all_templates() {
  return Object{{"ref2va", kRef2vaTemplate},
                {"fl2va", kFl2vaTemplate},
                {"ideogram", kIdeogramTemplate},
                {"h3_image", kH3ImageTemplate},
                {"swap", kSwapTemplate}};
}

}  // namespace

// Modes are compared exactly and an unknown one is no error: "REF2VA" gets the full guide, and its
// "mode" says "all", not the word that was asked for.
json::Value build_prompting_guide(std::string_view mode) {
  Object templates = all_templates();
  // Each name here must be a key of all_templates, because the lookup below does not check that
  // the template exists.
  constexpr std::array<std::string_view, 4> kVideoModes = {"swap", "fl2va", "ref2va", "h3_image"};
  for (std::string_view video_mode : kVideoModes) {
    if (mode != video_mode) continue;
    // The six-section schema and the speech rules go along even with "fl2va" and "h3_image", whose
    // templates are compact; the template says which form to use.
    return Object{{"mode", mode},
                  {"officialSources", video_sources()},
                  {"template", templates[std::string(mode)]},
                  {"sixSectionSchema", six_section_schema()},
                  {"speechRules", speech_rules()},
                  {"photorealismAndNeverList", photorealism_rules()}};
  }
  // Handled apart from the loop because its template rules out the six sections that the other
  // answers describe. The license link is included because the models need the user's consent
  // before they can be downloaded.
  if (mode == "ideogram") {
    return Object{{"mode", "ideogram"},
                  {"officialSources", ideogram_sources()},
                  {"template", templates["ideogram"]},
                  {"license", models::ideogram_license_url()}};
  }
  // Reached by "all" and by any mode not matched above. The templates can be moved because this is
  // their last use.
  return Object{{"mode", "all"},
                {"officialSources", video_sources()},
                {"sixSectionSchema", six_section_schema()},
                {"speechRules", speech_rules()},
                {"photorealismAndNeverList", photorealism_rules()},
                {"templates", std::move(templates)}};
}

}  // namespace zorvane::agent
