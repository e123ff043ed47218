// The screens of each tab and the layers above them. A screen that is not
// written yet has no entry: its tab body stays empty.
import type { ComponentType } from "react";
import type { CreationTab, SystemTab } from "../components/shellModel";
import { ModelsMoveDialog } from "../components/models/ModelsMoveDialog";
import { UpdateBanners } from "../components/updater/UpdateBanners";
import { UpdateDialog } from "../components/updater/UpdateDialog";
import { AgentScreen } from "./agent/AgentScreen";
import { AvatarScreen } from "./avatar/AvatarScreen";
import { ModelManagerScreen } from "./models/ModelManagerScreen";
import { PreflightScreen } from "./preflight/PreflightScreen";
import { SettingsScreen } from "./settings/SettingsScreen";
import { SetupWizard } from "./setup/SetupWizard";
import { Fl2vaScreen, ImageScreen, Ref2vaScreen } from "./studio/StudioScreen";
import { CharacterSwapScreen } from "./swap/CharacterSwapScreen";
import { UpscaleScreen } from "./upscale/UpscaleScreen";

export interface Screens {
  creation: Partial<Record<CreationTab, ComponentType>>;
  system: Partial<Record<SystemTab, ComponentType>>;
  /** The first-run wizard, shown instead of the application while setup is incomplete. */
  setupWizard?: ComponentType;
  /** The app-update and engine banners above the screen. */
  banners?: ComponentType;
  /** Dialogs that sit above everything: the forced update and the models-folder moves. */
  overlays?: ComponentType[];
}

export const screens: Screens = {
  creation: {
    ref2va: Ref2vaScreen,
    fl2va: Fl2vaScreen,
    image: ImageScreen,
    upscale: UpscaleScreen,
    avatar: AvatarScreen,
    swap: CharacterSwapScreen,
  },
  system: { models: ModelManagerScreen, preflight: PreflightScreen, agent: AgentScreen, settings: SettingsScreen },
  setupWizard: SetupWizard,
  banners: UpdateBanners,
  overlays: [UpdateDialog, ModelsMoveDialog],
};
