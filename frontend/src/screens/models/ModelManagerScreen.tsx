import { useTranslation } from "react-i18next";
import { ModelLicenceDialog } from "../../components/models/ModelLicenceDialog";
import { StrandedCard } from "../../components/models/StrandedCard";
import { useAppStore } from "../../store/useAppStore";
import { ActiveDownloads } from "./ActiveDownloads";
import { FeatureCard } from "./FeatureCard";
import { FileLists } from "./FileLists";
import { ModelsHeader } from "./ModelsHeader";
import { StorageRow } from "./StorageRow";
import { useLicenceGate } from "./useLicenceGate";

/** The "models" tab: what each feature needs, downloads, the file and LoRA lists, storage. */
export function ModelManagerScreen() {
  const { t } = useTranslation();
  const overview = useAppStore((s) => s.modelsOverview);
  const loading = useAppStore((s) => s.loadingModels);
  const licence = useLicenceGate();
  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[1120px] flex-col gap-4 p-6">
        <ModelsHeader />
        {overview ? <StorageRow storage={overview.storage} /> : null}
        <StrandedCard />
        <ActiveDownloads />
        {overview ? (
          <>
            <div className="grid grid-cols-[repeat(auto-fill,minmax(320px,1fr))] gap-3">
              {overview.features.map((f) => (
                <FeatureCard key={f.featureKey} feature={f} gate={licence.gate} />
              ))}
            </div>
            <FileLists models={overview.allModels} gate={licence.gate} />
          </>
        ) : (
          <p className="text-xs text-[var(--text-muted)]">{loading ? t("models.loading") : t("models.noOverview")}</p>
        )}
      </div>
      {licence.dialogOpen ? <ModelLicenceDialog onClose={licence.closeDialog} /> : null}
    </div>
  );
}
