import { FolderOpen } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button, InlineNote, SegmentedControl, TextInput } from "../../components/ui";
import * as backend from "../../lib/backend";
import { formatDiskGb } from "../../lib/format";
import type { AppSettings } from "../../lib/types";
import { moveRunning } from "../../store/appStore";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import type { EditSettings } from "./SettingsScreen";
import { SettingRow } from "./SettingRow";

export function GeneralSection({ working, stored, edit }: { working: AppSettings; stored: AppSettings; edit: EditSettings }) {
  const { t, i18n } = useTranslation();
  const actions = useAppActions();
  const hardware = useAppStore((s) => s.hardware);
  const moving = useAppStore(moveRunning);

  const reveal = (path: string) => backend.revealInExplorer(path).catch((err) => actions.showFailure(err));
  const pick = (start: string, title: string) => backend.pickFolder(start, title).catch(() => null);

  // Saved at once like the top bar's switch; the working copy follows so the
  // choice is no unsaved change.
  const chooseLanguage = (language: "th" | "en") => {
    void actions.chooseLanguage(language);
    edit({ language });
  };
  const moveModels = async () => {
    const dir = await pick(working.modelsDir, t("settings.pickModelsDir"));
    if (dir) await actions.requestModelsMove(dir);
  };
  const changeOutputs = async () => {
    const dir = await pick(working.outputsDir, t("settings.pickOutputsDir"));
    if (dir) edit({ outputsDir: dir });
  };
  const reopenSetup = () => {
    if (window.confirm(t("settings.reopenSetupConfirm"))) void actions.reopenSetup();
  };

  return (
    <>
      <SettingRow
        title={t("settings.language")}
        desc={t("settings.languageDesc")}
        side={
          <SegmentedControl
            ariaLabel={t("settings.language")}
            value={i18n.language === "en" ? "en" : "th"}
            options={[
              { value: "th", label: "ภาษาไทย" },
              { value: "en", label: "English" },
            ]}
            onChange={chooseLanguage}
          />
        }
      />
      <SettingRow
        title={t("settings.modelsDir")}
        desc={t("settings.modelsDirDesc")}
        side={
          hardware ? (
            <span className="text-xs text-[var(--text-muted)]">
              {hardware.disk.mountPoint} {t("setup.modes.free", { free: formatDiskGb(hardware.disk.availableGb) })}
            </span>
          ) : null
        }
      >
        <div className="flex gap-2">
          <TextInput readOnly value={working.modelsDir} aria-label={t("settings.modelsDir")} data-testid="models-dir" />
          <Button onClick={() => void moveModels()} disabled={moving}>
            {t("settings.changeOrMove")}
          </Button>
          <Button variant="ghost" onClick={() => void reveal(working.modelsDir)}>
            <FolderOpen size={14} />
            {t("settings.openFolder")}
          </Button>
        </div>
      </SettingRow>
      <SettingRow title={t("settings.outputsDir")} desc={t("settings.outputsDirDesc")}>
        <div className="flex gap-2">
          <TextInput
            value={working.outputsDir}
            onChange={(e) => edit({ outputsDir: e.target.value })}
            aria-label={t("settings.outputsDir")}
            data-testid="outputs-dir"
          />
          <Button onClick={() => void changeOutputs()}>{t("settings.browse")}</Button>
          <Button variant="ghost" onClick={() => void reveal(working.outputsDir)}>
            <FolderOpen size={14} />
            {t("settings.openFolder")}
          </Button>
        </div>
        {working.outputsDir !== stored.outputsDir ? <InlineNote tone="muted">{t("settings.outputsAfterSave")}</InlineNote> : null}
      </SettingRow>
      <SettingRow
        title={t("settings.reopenSetup")}
        desc={t("settings.reopenSetupDesc")}
        side={<Button onClick={reopenSetup}>{t("settings.reopenSetup")}</Button>}
      />
    </>
  );
}
