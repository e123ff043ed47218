import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import type * as T from "../../lib/types";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { fakeBackend } from "../../test/fakeBackend";
import { SetupMachineStep } from "./SetupMachineStep";

const report = (memory: Partial<T.HardwareReport["memory"]>): T.HardwareReport => ({
  grade: "ready",
  gpu: {
    detected: true,
    name: "RTX",
    archTag: "Ada",
    driverVersion: "570.1",
    cudaDriverVersion: "12.8",
    vramTotalMb: 24576,
    vramFreeMb: 20000,
  },
  memory: { ramTotalMb: 16384, ramAvailableMb: 8192, commitLimitMb: 16384, commitAvailableMb: 8192, ...memory },
  disk: { targetPath: "/data/models", mountPoint: "/data", totalGb: 251, availableGb: 70 },
  safetyProfile: {
    tier: "tier_a",
    recommendedQuant: "int4",
    maxSafeWidth: 1280,
    maxSafeHeight: 736,
    maxSafeSeconds: 15,
    dynamicVramBudgetMb: 20000,
    disablePreloadCodecs: false,
  },
  issues: [],
});

function show(hardware: T.HardwareReport) {
  const store = createAppStore(fakeBackend());
  store.setState({ hardware });
  render(
    <AppStoreContext.Provider value={store}>
      <SetupMachineStep onNext={() => {}} />
    </AppStoreContext.Provider>,
  );
  return screen.getByText("Swap (commit)").parentElement!;
}

beforeEach(async () => {
  await i18n.changeLanguage("en");
});

describe("machine step facts", () => {
  it.each([
    ["no swap: commit limit is the RAM", { commitLimitMb: 16384 }, "8.0 GB free / 16.0 GB · no swap space"],
    ["swap beside the RAM", { commitLimitMb: 24576, commitAvailableMb: 16384 }, "16.0 GB free / 24.0 GB"],
  ])("%s", (_, memory, text) => {
    const row = show(report(memory));
    expect(row.textContent).toBe(`Swap (commit)${text}`);
  });

  it("writes the disk's whole gigabytes without decimals", () => {
    show(report({}));
    expect(screen.getByText("/data 70 GB free / 251 GB")).toBeInTheDocument();
  });
});
