import { Film, ImageIcon, Layers } from "lucide-react";
import { useTranslation } from "react-i18next";
import { BannerStrip, type BannerKey } from "../../../components/creation";
import type { StudioMode } from "../../../lib/types";

const BANNER: Record<StudioMode, { key: string; Icon: typeof Film; banner: BannerKey }> = {
  ref2va: { key: "nav.ref2va", Icon: Film, banner: "ref2va" },
  fl2va: { key: "nav.fl2va", Icon: Layers, banner: "fl2va" },
  h3_image: { key: "nav.image", Icon: ImageIcon, banner: "image" },
};

export function ModeBanner({ mode }: { mode: StudioMode }) {
  const { t } = useTranslation();
  const { key, Icon, banner } = BANNER[mode];
  return <BannerStrip title={t(key)} Icon={Icon} banner={banner} />;
}
