import { Check, KeyRound, RefreshCw, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { KeyringWaitNote } from "../../components/KeyringWait";
import { Button, cx, StatusDot, TextInput } from "../../components/ui";
import type { AppSettings } from "../../lib/types";
import type { EditSettings } from "./SettingsScreen";
import { SettingRow } from "./SettingRow";
import { DEFAULT_CHAT_MODEL, isFreeModel, MODEL_SORTS, priceLabel, SEARCH_FROM, shownModels, type ModelSort } from "./settingsModel";
import type { CopilotState } from "./useCopilotState";

const KEY_PREFIX = "sk-or-v1-";

const SORT_KEYS: Record<ModelSort, string> = {
  recommended: "settings.openrouterSortRecommended",
  newest: "settings.openrouterSortNewest",
  cheapest: "settings.openrouterSortCheapest",
  free: "settings.openrouterSortFree",
  name: "settings.openrouterSortName",
};

export function AiSection({ working, edit, copilot }: { working: AppSettings; edit: EditSettings; copilot: CopilotState }) {
  const { t, i18n } = useTranslation();
  const c = copilot;
  const activeModel = working.openrouterModel || "";
  const shown = shownModels(c.models, c.sort, c.search, i18n.language);

  return (
    <>
      <SettingRow
        title={
          <span className="flex items-center gap-2">
            <KeyRound size={15} />
            {t("settings.openrouterKeyTitle")}
          </span>
        }
        desc={t("settings.openrouterKeyDesc")}
        side={
          <span className="flex items-center gap-1.5 text-xs text-[var(--text-secondary)]" data-testid="key-state">
            <StatusDot tone={c.hasApiKey ? "ok" : "muted"} />
            {c.hasApiKey ? t("settings.openrouterConnected") : t("settings.openrouterNotSet")}
          </span>
        }
      >
        <div className="flex gap-2">
          <TextInput
            type="password"
            autoComplete="off"
            value={c.keyInput}
            onChange={(e) => c.setKeyInput(e.target.value)}
            placeholder={c.hasApiKey ? `${KEY_PREFIX}•••••••• (${t("settings.openrouterReplaceHint")})` : `${KEY_PREFIX}…`}
            aria-label={t("settings.openrouterKeyTitle")}
            data-testid="key-input"
          />
          <Button variant="primary" onClick={() => void c.saveKey()} disabled={c.keyInput.trim() === "" || c.keyBusy}>
            {t("settings.openrouterSaveKey")}
          </Button>
          {c.hasApiKey ? (
            <Button
              variant="danger"
              onClick={() => void c.clearKey()}
              disabled={c.keyBusy}
              title={t("settings.openrouterClearKey")}
              aria-label={t("settings.openrouterClearKey")}
            >
              <Trash2 size={14} />
            </Button>
          ) : null}
        </div>
        <KeyringWaitNote pending={c.keyPending} />
      </SettingRow>
      <SettingRow
        title={t("settings.openrouterModelTitle")}
        desc={t("settings.openrouterModelDesc")}
        side={
          <Button onClick={() => void c.fetchModels()} disabled={c.loadingModels}>
            <RefreshCw size={13} className={c.loadingModels ? "animate-spin" : undefined} />
            {t("settings.openrouterFetchModels")}
          </Button>
        }
      >
        <label className="block space-y-1">
          <span className="text-xs text-[var(--text-muted)]">{t("settings.activeModelId")}</span>
          <TextInput
            value={activeModel}
            placeholder={DEFAULT_CHAT_MODEL}
            onChange={(e) => edit({ openrouterModel: e.target.value })}
            data-testid="active-model"
          />
        </label>
        <div className="flex flex-wrap items-center gap-1.5">
          {MODEL_SORTS.map((sort) => (
            <Button
              key={sort}
              size="xs"
              variant={c.sort === sort ? "primary" : "secondary"}
              aria-pressed={c.sort === sort}
              onClick={() => c.setSort(sort)}
            >
              {t(SORT_KEYS[sort])}
            </Button>
          ))}
          <span className="ml-auto text-xs tabular-nums text-[var(--text-muted)]" data-testid="model-count">
            {shown.length} / {c.models.length}
          </span>
        </div>
        {c.models.length >= SEARCH_FROM ? (
          <TextInput
            value={c.search}
            onChange={(e) => c.setSearch(e.target.value)}
            placeholder={t("settings.openrouterSearchPlaceholder")}
            data-testid="model-search"
          />
        ) : null}
        <div className="max-h-[288px] space-y-1 overflow-y-auto" role="listbox" aria-label={t("settings.openrouterModelTitle")}>
          {shown.map((model) => {
            const selected = model.id === activeModel;
            const price = priceLabel(model.pricingPrompt);
            return (
              <button
                key={model.id}
                type="button"
                role="option"
                aria-selected={selected}
                onClick={() => edit({ openrouterModel: model.id })}
                className={cx(
                  "flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left transition-colors",
                  selected ? "bg-[var(--bg-active)]" : "hover:bg-[var(--bg-hover)]",
                )}
              >
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-[13px]">{model.name || model.id}</span>
                  <span className="block truncate text-[11px] text-[var(--text-muted)]">{model.id}</span>
                </span>
                {price ? (
                  <span
                    className={cx(
                      "shrink-0 rounded px-1.5 py-0.5 text-[11px] tabular-nums",
                      isFreeModel(model)
                        ? "bg-[color-mix(in_srgb,var(--status-ok)_18%,transparent)] text-[var(--status-ok)]"
                        : "bg-[var(--bg-elevated)] text-[var(--text-secondary)]",
                    )}
                  >
                    {price}
                  </span>
                ) : null}
                {selected ? <Check size={14} className="shrink-0 text-[var(--accent)]" /> : null}
              </button>
            );
          })}
        </div>
      </SettingRow>
    </>
  );
}
