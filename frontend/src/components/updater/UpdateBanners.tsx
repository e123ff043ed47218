import { EngineBanner } from "./EngineBanner";
import { UpdateBanner } from "./UpdateBanner";

/** The banners above the screen: the application update, then the engine. */
export function UpdateBanners() {
  return (
    <>
      <UpdateBanner />
      <EngineBanner />
    </>
  );
}
