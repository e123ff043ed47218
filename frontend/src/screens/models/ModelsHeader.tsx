import { KeyRound, RefreshCw } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { KeyringWaitNote } from "../../components/KeyringWait";
import { Button, SegmentedControl, TextInput } from "../../components/ui";
import type { QuantVariant } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";

const QUANTS: { value: QuantVariant; label: string }[] = [
  { value: "int4", label: "INT4 (RTX 30/40)" },
  { value: "nvfp4", label: "NVFP4 (RTX 50)" },
];

/** Title, quantisation, the hub token button with its row, and Refresh. */
export function ModelsHeader() {
  const { t } = useTranslation();
  const { setQuantOverride, refreshModels, saveHfToken, setToast } = useAppActions();
  const overview = useAppStore((s) => s.modelsOverview);
  const loading = useAppStore((s) => s.loadingModels);
  const [tokenOpen, setTokenOpen] = useState(false);
  const [token, setToken] = useState("");
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    try {
      await saveHfToken(token);
    } catch {
      return; // the row stays open with the text as typed
    } finally {
      setSaving(false);
    }
    setToken("");
    setTokenOpen(false);
    setToast(t("models.hfTokenSet"));
  };

  return (
    <>
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="display-title text-xl">{t("models.title")}</h1>
        {overview ? (
          <SegmentedControl
            ariaLabel={t("models.quantLabel")}
            value={overview.activeQuant}
            options={QUANTS}
            onChange={(q) => void setQuantOverride(q).catch(() => {})}
          />
        ) : null}
        <div className="flex-1" />
        <Button aria-expanded={tokenOpen} onClick={() => setTokenOpen((o) => !o)}>
          <KeyRound size={14} />
          {overview?.hasHfToken ? t("models.hfTokenSet") : t("models.hfToken")}
        </Button>
        <Button disabled={loading} onClick={() => void refreshModels().catch(() => {})}>
          <RefreshCw size={14} className={loading ? "animate-spin" : undefined} />
          {t("models.refresh")}
        </Button>
      </div>
      {tokenOpen ? (
        <form
          className="panel-card flex items-center gap-2 p-3"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <TextInput
            type="password"
            autoComplete="off"
            aria-label={t("models.hfToken")}
            placeholder="hf_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
            value={token}
            onChange={(e) => setToken(e.target.value)}
            className="flex-1"
          />
          <Button type="submit" variant="primary" disabled={saving}>
            {t("models.hfTokenSave")}
          </Button>
        </form>
      ) : null}
      {/* The overview reads the hub token from the keyring, and saving writes it there. */}
      <KeyringWaitNote pending={loading || saving} />
    </>
  );
}
