// The banner media of the creation screens, drawn by scripts/make-banners.sh.
// The setup wizard's showcase cycles through the same files.
import avatar from "../../assets/banners/avatar-banner.webm";
import fl2va from "../../assets/banners/fl2va-banner.webm";
import image from "../../assets/banners/image-banner.webp";
import ref2va from "../../assets/banners/ref2va-banner.webm";
import swap from "../../assets/banners/swap-banner.webm";
import upscale from "../../assets/banners/upscale-banner.webm";

export type BannerKey = "ref2va" | "fl2va" | "image" | "avatar" | "swap" | "upscale";

export interface BannerMedia {
  kind: "video" | "picture";
  src: string;
}

export const BANNER_MEDIA: Record<BannerKey, BannerMedia> = {
  ref2va: { kind: "video", src: ref2va },
  fl2va: { kind: "video", src: fl2va },
  image: { kind: "picture", src: image },
  avatar: { kind: "video", src: avatar },
  swap: { kind: "video", src: swap },
  upscale: { kind: "video", src: upscale },
};
