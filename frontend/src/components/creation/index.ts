// The pieces every creation screen (Studio, Avatar, Upscale, Swap ...) is built from.
export { BannerMediaView, BannerStrip } from "./BannerStrip";
export { BANNER_MEDIA, type BannerKey, type BannerMedia } from "./bannerMedia";
export { usePlayWhileVisible, useReducedMotion } from "./useVisibleMotion";
export { Card } from "./Card";
export { ChoiceRow } from "./ChoiceRow";
export { CompareOverlay, type CompareTarget } from "./CompareOverlay";
export { CreationFrame } from "./CreationFrame";
export { MissingModelsWarning } from "./MissingModelsWarning";
export { ProSection } from "./ProSection";
export { RemoveButton } from "./RemoveButton";
