import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { fileSize } from "../../screens/models/FeatureCard";
import { MissingModelsWarning } from "./MissingModelsWarning";
import type { FeatureReadiness } from "../../lib/types";

const small: FeatureReadiness = {
  featureKey: "upscale",
  ready: false,
  missingCount: 1,
  missingApproxMb: 5,
  hasEnoughDiskSpace: true,
  models: [
    {
      id: "relay_vae",
      displayName: "RelayVSR VAE",
      subfolder: "vae",
      filename: "relay_vae.safetensors",
      hfRepo: "org/repo",
      approxSizeMb: 5,
      installed: false,
      installedBytes: 0,
      partialBytes: 0,
    },
  ],
};

afterEach(async () => {
  await i18n.changeLanguage("th");
});

describe("one rule for sizes", () => {
  it("writes a small missing download in MB on the creation screens and in the model manager alike", async () => {
    await i18n.changeLanguage("en");
    render(<MissingModelsWarning feature={small} onDownload={() => {}} />);
    expect(screen.getByText(/\(~5\.0 MB\)/)).toBeInTheDocument();
    expect(fileSize(small.models[0]!)).toBe("5.0 MB");
  });
});
