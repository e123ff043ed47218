import { Check } from "lucide-react";
import { Fragment, useState } from "react";
import { useTranslation } from "react-i18next";
import logo from "../../assets/logo.png";
import { UpdateBanner } from "../../components/updater/UpdateBanner";
import { LanguageSwitch, Toast } from "../../components/ShellParts";
import { cx, LinkButton } from "../../components/ui";
import { useWindowWidth } from "../../components/useWindowWidth";
import { moveRunning } from "../../store/appStore";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { SetupEngineStep } from "./SetupEngineStep";
import { SetupMachineStep } from "./SetupMachineStep";
import { SetupModesStep } from "./SetupModesStep";
import { SetupShowcase } from "./SetupShowcase";
import { SetupStorageStep } from "./SetupStorageStep";
import { SETUP_STEPS, type StorageChoice } from "./setupModel";

function Stepper({ step }: { step: number }) {
  const { t } = useTranslation();
  return (
    <ol className="flex items-center gap-2" data-testid="setup-stepper">
      {SETUP_STEPS.map((id, i) => {
        const n = i + 1;
        const done = n < step;
        return (
          <Fragment key={id}>
            {i > 0 ? <li aria-hidden="true" className="h-px min-w-4 flex-1 bg-[var(--border-strong)]" /> : null}
            <li aria-current={n === step ? "step" : undefined} className="flex items-center gap-2 text-xs">
              <span
                className={cx(
                  "flex h-6 w-6 items-center justify-center rounded-full border text-[11px] font-semibold",
                  n === step && "border-[var(--accent)] bg-[var(--accent)] text-white",
                  done && "border-[var(--status-ok)] text-[var(--status-ok)]",
                  n > step && "border-[var(--border-strong)] text-[var(--text-muted)]",
                )}
              >
                {done ? <Check size={12} /> : n}
              </span>
              <span className={n === step ? "text-[var(--text-primary)]" : "text-[var(--text-muted)]"}>{t(`setup.steps.${id}`)}</span>
            </li>
          </Fragment>
        );
      })}
    </ol>
  );
}

/** The first run: check the PC, choose where files go, install the engine, pick the modes. */
export function SetupWizard() {
  const { t } = useTranslation();
  const actions = useAppActions();
  const moving = useAppStore(moveRunning);
  const wide = useWindowWidth() >= 1024;
  const [step, setStep] = useState(1);
  const [choice, setChoice] = useState<StorageChoice | null>(null);
  const [engineSkipped, setEngineSkipped] = useState(false);

  const skip = () => {
    if (window.confirm(t("setup.skipConfirm"))) void actions.completeSetup();
  };
  const back = () => setStep((s) => Math.max(1, s - 1));
  const next = () => setStep((s) => Math.min(SETUP_STEPS.length, s + 1));

  return (
    <div className="flex h-full w-full flex-col" data-testid="setup-wizard">
      <UpdateBanner />
      <header className="flex h-14 shrink-0 items-center gap-3 border-b border-[var(--border-subtle)] bg-[var(--bg-surface)] px-5">
        <img src={logo} alt="" className="h-7 w-7 rounded-md" />
        <span className="display-title text-sm tracking-normal">Zorvane AI Studio</span>
        <span className="text-[13px] text-[var(--text-secondary)]">· {t("setup.title")}</span>
        <span className="flex-1" />
        <LanguageSwitch />
      </header>
      <div className="flex min-h-0 flex-1 justify-center gap-6 overflow-y-auto p-6">
        <div className="flex min-h-0 w-full max-w-[600px] flex-col gap-4">
          <Stepper step={step} />
          {step === 1 ? <SetupMachineStep onNext={next} /> : null}
          {step === 2 ? <SetupStorageStep choice={choice} setChoice={setChoice} onBack={back} onNext={next} /> : null}
          {step === 3 ? (
            <SetupEngineStep skipped={engineSkipped} onSkip={() => setEngineSkipped(true)} onBack={back} onNext={next} />
          ) : null}
          {step === 4 ? <SetupModesStep onBack={back} /> : null}
          <div className="text-center text-xs">
            <LinkButton onClick={skip} disabled={moving}>
              {t("setup.skip")}
            </LinkButton>
          </div>
        </div>
        {wide ? <SetupShowcase /> : null}
      </div>
      <Toast />
    </div>
  );
}
