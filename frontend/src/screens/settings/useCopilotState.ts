import { useEffect, useState } from "react";
import * as backend from "../../lib/backend";
import type { ChatModelEntry } from "../../lib/types";
import { useAppActions } from "../../store/useAppStore";
import type { ModelSort } from "./settingsModel";

export type CopilotBackend = Pick<typeof backend, "getCopilotConfig" | "setOpenRouterApiKey" | "listOpenRouterModels">;

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The chat service's key state and model list, kept while the settings screen is open. */
export function useCopilotState(t: Translate, api: CopilotBackend = backend) {
  const actions = useAppActions();
  const [hasApiKey, setHasApiKey] = useState(false);
  const [keyInput, setKeyInput] = useState("");
  const [keyBusy, setKeyBusy] = useState(false);
  const [configLoading, setConfigLoading] = useState(true);
  const [models, setModels] = useState<ChatModelEntry[]>([]);
  const [loadingModels, setLoadingModels] = useState(false);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<ModelSort>("recommended");

  useEffect(() => {
    let current = true;
    setConfigLoading(true);
    api
      .getCopilotConfig()
      .then(
        (config) => {
          if (!current) return;
          setHasApiKey(config.hasApiKey);
          setModels((list) => (list.length === 0 ? config.recommendedModels : list));
        },
        () => {}, // the state stays as it is
      )
      .finally(() => current && setConfigLoading(false));
    return () => {
      current = false;
    };
  }, [api]);

  const sendKey = async (key: string, done: string) => {
    setKeyBusy(true);
    try {
      const stored = await api.setOpenRouterApiKey(key);
      setHasApiKey(key === "" ? false : stored);
      setKeyInput("");
      actions.setToast(t(done));
    } catch (err) {
      actions.showFailure(err);
    } finally {
      setKeyBusy(false);
    }
  };

  const fetchModels = async () => {
    setLoadingModels(true);
    try {
      const list = await api.listOpenRouterModels();
      setModels(list);
      actions.setToast(t("settings.modelsLoaded", { count: list.length }));
    } catch (err) {
      actions.showFailure(err);
    } finally {
      setLoadingModels(false);
    }
  };

  return {
    hasApiKey,
    keyInput,
    setKeyInput,
    keyBusy,
    /** A call that reads or writes the key (in the keyring) has not answered yet. */
    keyPending: configLoading || keyBusy,
    saveKey: () => sendKey(keyInput.trim(), "settings.openrouterKeySaved"),
    clearKey: () => sendKey("", "settings.openrouterKeyCleared"),
    models,
    loadingModels,
    fetchModels,
    search,
    setSearch,
    sort,
    setSort,
  };
}

export type CopilotState = ReturnType<typeof useCopilotState>;
