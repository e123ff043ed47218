import { Film, ImageIcon, Layers } from "lucide-react";
import { useTranslation } from "react-i18next";
import { BannerStrip } from "../../../components/creation";
import type { StudioMode } from "../../../lib/types";

const BANNER: Record<StudioMode, { key: string; Icon: typeof Film; tone: string }> = {
  ref2va: { key: "nav.ref2va", Icon: Film, tone: "from-[#2b1d12]" },
  fl2va: { key: "nav.fl2va", Icon: Layers, tone: "from-[#14202b]" },
  h3_image: { key: "nav.image", Icon: ImageIcon, tone: "from-[#221a2b]" },
};

export function ModeBanner({ mode }: { mode: StudioMode }) {
  const { t } = useTranslation();
  const { key, Icon, tone } = BANNER[mode];
  return <BannerStrip title={t(key)} Icon={Icon} tone={tone} />;
}
