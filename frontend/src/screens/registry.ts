// The screens of each tab and the layers above them. A screen that is not
// written yet has no entry: its tab body stays empty. Every screen but the
// one each start opens on (pre-flight) is its own chunk, fetched the first
// time its tab, or the wizard, is shown: the page holds no code of screens
// the user has not visited.
import type { ComponentType } from "react";
import { lazyScreen, type LazyScreen } from "../components/lazyScreen";
import type { CreationTab, SystemTab } from "../components/shellModel";
import { ModelsMoveDialog } from "../components/models/ModelsMoveDialog";
import { UpdateBanners } from "../components/updater/UpdateBanners";
import { UpdateDialog } from "../components/updater/UpdateDialog";
import { PreflightScreen } from "./preflight/PreflightScreen";

const studio = () => import("./studio/StudioScreen");

export interface Screens {
  creation: Partial<Record<CreationTab, ComponentType | LazyScreen>>;
  system: Partial<Record<SystemTab, ComponentType | LazyScreen>>;
  /** The first-run wizard, shown instead of the application while setup is incomplete. */
  setupWizard?: ComponentType | LazyScreen;
  /** The app-update and engine banners above the screen. */
  banners?: ComponentType;
  /** Dialogs that sit above everything: the forced update and the models-folder moves. */
  overlays?: ComponentType[];
}

export const screens: Screens = {
  creation: {
    ref2va: lazyScreen(studio, (m) => m.Ref2vaScreen),
    fl2va: lazyScreen(studio, (m) => m.Fl2vaScreen),
    image: lazyScreen(studio, (m) => m.ImageScreen),
    upscale: lazyScreen(
      () => import("./upscale/UpscaleScreen"),
      (m) => m.UpscaleScreen,
    ),
    avatar: lazyScreen(
      () => import("./avatar/AvatarScreen"),
      (m) => m.AvatarScreen,
    ),
    swap: lazyScreen(
      () => import("./swap/CharacterSwapScreen"),
      (m) => m.CharacterSwapScreen,
    ),
  },
  system: {
    models: lazyScreen(
      () => import("./models/ModelManagerScreen"),
      (m) => m.ModelManagerScreen,
    ),
    preflight: PreflightScreen,
    agent: lazyScreen(
      () => import("./agent/AgentScreen"),
      (m) => m.AgentScreen,
    ),
    settings: lazyScreen(
      () => import("./settings/SettingsScreen"),
      (m) => m.SettingsScreen,
    ),
  },
  setupWizard: lazyScreen(
    () => import("./setup/SetupWizard"),
    (m) => m.SetupWizard,
  ),
  banners: UpdateBanners,
  overlays: [UpdateDialog, ModelsMoveDialog],
};
