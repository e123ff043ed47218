// The default prompts of the character swap: one fixed text per swap mode
// and pre-blur state, in the engine's prompt schema. The references are the
// character picture first (<Picture 1>) and the guide video last (<Video 1>).

export type SwapMode = "full" | "face" | "costume";

/** The line that tells the engine the blur and dots on the guide are not picture content. */
const BLURRED_GUIDE =
  "<Video 1> is the source video for the target video edit. The performer's face and hair in it are hidden under a heavy blur with landmark dots. The blur and dots only carry their head motion and expression; they are not part of any picture, and they never appear in the target video.";

interface Template {
  subjects: string[];
  summary: string;
  retention: string[];
  shot: string;
  soundscape: string;
}

const BLURRED_FULL: Template = {
  subjects: [
    "<Subject 1> is the person of <Picture 1>: their exact face, identity, natural skin texture, hair, build, complete outfit, and worn accessories (not the background of <Picture 1>).",
    "<Subject 2> is the performer in <Video 1>: their body motion, head turns, hand gestures, held prop interactions, expression timing, mouth movement, lip-sync, gaze, position and scale in the frame.",
    "<Subject 3> is the scene of <Video 1>: the exact original background room, shelves, table, props, lighting, and camera path.",
    BLURRED_GUIDE,
  ],
  summary:
    "[video editing + audio reuse] The target video is an edited version of <Video 1>. <Subject 1> from <Picture 1> replaces the performer in <Video 1>, wearing their exact outfit and hairstyle from <Picture 1>, performing every movement, expression, and prop interaction of <Subject 2> inside <Subject 3>, with the original sound. The blur and landmark dots on <Video 1> never appear in the target video.",
  retention: [
    "<Video 1> (shot length and original sound): partially_preserved - the shot length and the original sound remain; the original performer, their clothes, the blur, and dots are not kept.",
    "<Subject 2> (throughout [Shot 1]): motion_preserved - their head movement, body choreography, hand gestures, held prop grip, expression timing, mouth movement, lip-sync, gaze, position and scale remain.",
    "<Subject 3> (throughout [Shot 1]): fully_preserved - the exact same background room, props, lighting, and camera path as <Video 1>.",
    "<Subject 1> (throughout [Shot 1]): fully_preserved - their exact face, hair, complete outfit, and accessories come cleanly from <Picture 1>, lit naturally by <Subject 3>.",
  ],
  shot: "Live-action shot set inside <Subject 3>, matching the exact lens perspective, framing, props, lighting, and camera movement of <Video 1>. <Subject 1> from <Picture 1> replaces the performer in <Video 1>, wearing their exact outfit and hairstyle from <Picture 1> and performing every motion, head turn, expression, hand gesture, and prop interaction of <Subject 2> frame by frame inside <Subject 3>. Their lips move in tight synchronization with the original sound of <Video 1>. Their face is sharp, natural and fully visible in every frame, lit by the same lighting as <Subject 3>, with real skin texture. The picture is clean, with no blur or dots anywhere.",
  soundscape: "The original sound of <Video 1> unchanged and in sync.",
};

const BLURRED_FACE: Template = {
  subjects: [
    "<Subject 1> is the person of <Picture 1>: only their exact face, identity, natural skin texture, and hair (not the background of <Picture 1>).",
    "<Subject 2> is the performer in <Video 1>: their body, their clothes and accessories, their body motion, head turns, hand gestures, object interactions, expression timing, mouth movement, lip-sync, gaze, position and scale in the frame.",
    "<Subject 3> is the scene of <Video 1>: the exact background room, props, lighting, and camera framing.",
    BLURRED_GUIDE,
  ],
  summary:
    "[video editing + audio reuse] The target video is an edited version of <Video 1>. <Subject 2> gets the exact face and hair of <Subject 1> from <Picture 1> and keeps everything else, in <Subject 3>, with the original sound. They stay dressed exactly as in <Video 1> in every frame; the blur and landmark dots on <Video 1> never appear in the target video.",
  retention: [
    "<Video 1> (shot length and original sound): partially_preserved - the shot length and the original sound remain; the original face, hair, blur, and dots are not kept.",
    "<Subject 2> (throughout [Shot 1]): partially_preserved - their body, clothes, movement, gestures, held props, expression timing, mouth movement, lip-sync, gaze, position and scale remain; only their face and hair are replaced by <Subject 1>.",
    "<Subject 3> (throughout [Shot 1]): fully_preserved - the exact same background environment, objects, props, lighting, and camera path as <Video 1>.",
    "<Subject 1> (throughout [Shot 1]): attribute_transfer - their exact face and hair come cleanly from <Picture 1>, blending naturally with the scene lighting and neck of <Subject 2>, never the color of the blur.",
  ],
  shot: "Live-action shot matching the exact lens perspective, framing, and camera movement of <Video 1>. <Subject 2>, with the exact face and hair of <Subject 1> from <Picture 1> and wearing the exact clothes of <Video 1>, performs every body movement, head turn, expression, hand gesture, and prop interaction of <Video 1> inside <Subject 3>. Their lips move in tight synchronization with the original sound of <Video 1>. Their face is sharp, natural and fully visible in every frame, lit by the same lighting as the room, with real skin texture. The picture is clean, with no blur or dots anywhere.",
  soundscape: "The original sound of <Video 1> unchanged and in sync.",
};

const BLURRED_COSTUME: Template = {
  subjects: [
    "<Subject 1> is the character of <Picture 1>: their exact face, identity, natural skin texture, hair, full outfit, and worn accessories, placed inside the background setting and lighting of <Picture 1>.",
    "<Subject 2> is the performer in <Video 1>: their body motion, head turns, hand gestures, held prop interactions, expression timing, mouth movement, lip-sync, gaze, position and scale in the frame.",
    BLURRED_GUIDE,
  ],
  summary:
    "[video editing + reference generation + audio reuse] The target video is an edited version of <Video 1>. <Subject 1> from <Picture 1> replaces the performer and background environment of <Video 1>, wearing their exact outfit and placed inside the scene and lighting of <Picture 1>, performing every movement, expression, and prop interaction of <Subject 2>, with the original sound. The blur and landmark dots on <Video 1> never appear in the target video.",
  retention: [
    "<Video 1> (shot length and original sound): partially_preserved - the shot length, camera framing, held props, and original sound remain; the original performer, background, blur, and dots are not kept.",
    "<Subject 2> (throughout [Shot 1]): motion_preserved - their head movement, body choreography, hand gestures, expression timing, mouth movement, lip-sync, gaze, position and scale remain.",
    "<Subject 1> (throughout [Shot 1]): fully_preserved - their exact face, hair, full outfit, accessories, and background environment/lighting come cleanly from <Picture 1>.",
  ],
  shot: "Live-action shot matching the exact lens perspective, framing, and camera movement of <Video 1>. <Subject 1> from <Picture 1> replaces the performer in <Video 1>, placed inside the background environment and lighting of <Picture 1>, wearing their exact outfit and hairstyle while performing every motion, head turn, hand gesture, and prop interaction of <Subject 2> frame by frame. Their lips move in tight synchronization with the original sound of <Video 1>. Their face is sharp, natural and fully visible in every frame with real skin texture. The picture is clean, with no blur or dots anywhere.",
  soundscape: "The original sound of <Video 1> unchanged and in sync.",
};

const PLAIN_FULL: Template = {
  subjects: [
    "<Subject 1>: The person from <Picture 1>, taking their exact face, eyes, eyebrows, nose, lips, skin tone, hair, build, and complete outfit from <Picture 1> (not the background of <Picture 1>).",
  ],
  summary:
    "[video editing + reference generation + audio reuse] Replace the performer and their clothing in <Video 1> with <Subject 1> wearing their exact outfit from <Picture 1>, placed strictly inside the original background environment and lighting of <Video 1>, preserving the exact body choreography, props, facial timing, and camera trajectory from <Video 1> while keeping the original soundtrack from <Audio 1>.",
  retention: [
    "<Subject 1> (throughout [Shot 1]): face, identity, natural skin texture, hair, and complete outfit from <Picture 1> fully_preserved from <Picture 1>.",
    "<Video 1> (throughout [Shot 1]): exact background environment, props, lighting direction, camera movement, full body choreography, posture shifts, hand gestures, and lip-sync timing attribute_transfer from <Video 1>.",
    "<Audio 1> (throughout [Shot 1]): original voice and ambient audio fully_copy from <Audio 1>.",
  ],
  shot: "Live-action shot set strictly inside the exact original background room and environment of <Video 1>, matching the exact lens perspective, framing, props, lighting, and camera movement of <Video 1>. <Subject 1>, wearing their exact outfit and hairstyle from <Picture 1>, stands and moves in place of the performer in <Video 1>, faithfully performing every head turn, eye gaze shift, body posture change, shoulder motion, and hand gesture from <Video 1>. Their lips move in tight synchronization with <Audio 1> while hair and clothing from <Picture 1> react naturally to each motion. All props, background surfaces, shadows, and depth remain identical to <Video 1> throughout the shot.",
  soundscape: "Matches <Audio 1> verbatim with synchronized lip movement.",
};

const PLAIN_FACE: Template = {
  subjects: [
    "<Subject 1>: The person from <Picture 1>, taking only their exact face, eyes, eyebrows, nose, lips, natural skin texture, and hairstyle (not the background of <Picture 1>).",
  ],
  summary:
    "[video editing + reference generation + audio reuse] Replace only the face and hair of the performer in <Video 1> with <Subject 1>, keeping the exact outfit, background environment, props, body choreography, facial timing, camera trajectory, and lighting from <Video 1> while keeping the original soundtrack from <Audio 1>.",
  retention: [
    "<Subject 1> (throughout [Shot 1]): face, identity, natural skin texture, and hairstyle only fully_preserved from <Picture 1>.",
    "<Video 1> (throughout [Shot 1]): clothing, outfit, exact background environment, props, lighting direction, camera movement, full body choreography, posture shifts, hand gestures, and lip-sync timing attribute_transfer from <Video 1>.",
    "<Audio 1> (throughout [Shot 1]): original voice and ambient audio fully_copy from <Audio 1>.",
  ],
  shot: "Live-action shot set strictly inside the exact background room and environment of <Video 1>, matching the exact lens perspective, framing, props, and camera movement of <Video 1>. <Subject 1> has the exact face and hairstyle from <Picture 1> while wearing the exact clothing from <Video 1>, reproducing every body movement, head turn, eye gaze shift, shoulder motion, and hand gesture of the performer in <Video 1>. Their lips move in tight synchronization with <Audio 1> while all props, background surfaces, shadows, and depth stay identical to <Video 1> throughout the shot.",
  soundscape: "Matches <Audio 1> verbatim with synchronized lip movement.",
};

const PLAIN_COSTUME: Template = {
  subjects: [
    "<Subject 1>: The character from <Picture 1>, keeping their exact face, eyes, eyebrows, nose, lips, natural skin texture, hairstyle, build, full outfit, and accessories, placed inside the background setting and lighting of <Picture 1>.",
  ],
  summary:
    "[video editing + reference generation + audio reuse] Replace both the performer and the background environment of <Video 1> with <Subject 1> and the scene from <Picture 1>, while faithfully transferring every body movement, choreography, facial timing, hand gesture, held prop interaction, and camera trajectory from <Video 1> and keeping <Audio 1>.",
  retention: [
    "<Subject 1> and background (throughout [Shot 1]): face, identity, hairstyle, full outfit, accessories, and background environment/lighting fully_preserved from <Picture 1>.",
    "<Video 1> performance (throughout [Shot 1]): camera framing, camera movement, full body choreography, posture shifts, hand gestures, held objects, and lip-sync timing attribute_transfer from <Video 1>.",
    "<Audio 1> (throughout [Shot 1]): original voice and ambient audio fully_copy from <Audio 1>.",
  ],
  shot: "Live-action shot matching the exact lens perspective, framing, and camera movement of <Video 1>. <Subject 1> appears inside the background environment and lighting of <Picture 1>, faithfully executing every body movement, head turn, gaze shift, pose transition, hand gesture, and prop interaction of the performer in <Video 1>. Their outfit, fabric folds, and hair react physically and naturally to each motion while lips stay synchronized with <Audio 1>, seamlessly lit by the environment of <Picture 1> throughout the shot.",
  soundscape: "Matches <Audio 1> verbatim with synchronized lip movement.",
};

const TEMPLATES: Record<"blurred" | "plain", Record<SwapMode, Template>> = {
  blurred: { full: BLURRED_FULL, face: BLURRED_FACE, costume: BLURRED_COSTUME },
  plain: { full: PLAIN_FULL, face: PLAIN_FACE, costume: PLAIN_COSTUME },
};

const block = (heading: string, lines: string[]) => [heading, ...lines].join("\n");

/** The default prompt of a swap; a mode other than "face" and "costume" counts as "full". */
export function buildSwapPrompt(mode: string, preblur = false): string {
  const swapMode: SwapMode = mode === "face" || mode === "costume" ? mode : "full";
  const t = TEMPLATES[preblur ? "blurred" : "plain"][swapMode];
  return [
    block("subject_definitions:", t.subjects),
    block("summary:", [t.summary]),
    block("retention_analysis:", t.retention),
    block("detailed_description:", [`[Shot 1] ${t.shot}`]),
    `overall_soundscape: ${t.soundscape}`,
    "non_diegetic_music: N/A",
  ].join("\n\n");
}
