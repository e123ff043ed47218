import { Eraser, FolderInput, HardDrive } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import * as backend from "../../lib/backend";
import { formatBytes, formatDiskGb } from "../../lib/format";
import type { ModelsOverview } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";

/** Where the models are, how much room is left, the engine's cache; moving the folder and clearing the cache. */
export function StorageRow({ storage }: { storage: ModelsOverview["storage"] }) {
  const { t } = useTranslation();
  const { clearPellumCache, requestModelsMove, setToast, showFailure } = useAppActions();
  const settings = useAppStore((s) => s.settings);
  const cachePaths = storage.pellumCachePaths.length > 0 ? storage.pellumCachePaths : [storage.pellumCachePath ?? ""];

  const move = async () => {
    if (!settings) return;
    const dir = await backend.pickFolder(settings.modelsDir, t("settings.pickModelsDir"));
    if (dir) await requestModelsMove(dir);
  };

  const clear = async () => {
    try {
      const freed = await clearPellumCache();
      setToast(`${t("models.cacheCleared")} ${formatBytes(freed)}`);
    } catch (err) {
      showFailure(err);
    }
  };

  return (
    <div className="panel-card flex flex-wrap items-center gap-x-4 gap-y-2 p-3 text-xs" data-testid="storage-row">
      <HardDrive size={16} className="text-[var(--text-muted)]" />
      <span className="min-w-0 font-mono break-all">{storage.modelsDir}</span>
      <span className="text-[var(--text-secondary)]">{t("models.diskFree", { free: formatDiskGb(storage.diskAvailableGb) })}</span>
      <span className="text-[var(--text-muted)]" title={cachePaths.filter(Boolean).join("\n")}>
        {t("models.storageUse", { size: formatBytes(storage.totalManagedBytes), cache: formatBytes(storage.pellumCacheBytes) })}
      </span>
      <div className="ml-auto flex gap-2">
        <Button size="xs" onClick={() => void move()}>
          <FolderInput size={12} />
          {t("models.changeDir")}
        </Button>
        <Button size="xs" onClick={() => void clear()}>
          <Eraser size={12} />
          {t("models.clearCache")}
        </Button>
      </div>
    </div>
  );
}
