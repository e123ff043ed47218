import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import type { ProductSettings } from "../../lib/product";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { fakeBackend } from "../../test/fakeBackend";
import { AboutPanel, type AboutBackend } from "./AboutPanel";

const UNSET: ProductSettings = { contactEmail: "", webSite: "", h3LicenseUrl: "" };

async function show(product: ProductSettings) {
  const api: AboutBackend = {
    getModelLicenseStatus: vi.fn(async () => Promise.reject(new Error("offline"))),
    openExternalUrl: vi.fn(async () => {}),
  };
  render(
    <AppStoreContext.Provider value={createAppStore(fakeBackend())}>
      <AboutPanel api={api} product={product} />
    </AppStoreContext.Provider>,
  );
  await act(async () => {});
  return api;
}

afterEach(async () => {
  await i18n.changeLanguage("th");
});

describe("the maker's links in the About panel", () => {
  it("opens a mail to the contact address and the web site's legal pages", async () => {
    await i18n.changeLanguage("en");
    const api = await show({ contactEmail: "abuse@zorvane.example", webSite: "https://zorvane.example/", h3LicenseUrl: "" });
    fireEvent.click(screen.getByRole("button", { name: "Report misuse: abuse@zorvane.example" }));
    fireEvent.click(screen.getByRole("button", { name: "Terms" }));
    fireEvent.click(screen.getByRole("button", { name: "Privacy" }));
    expect(vi.mocked(api.openExternalUrl).mock.calls.map(([url]) => url)).toEqual([
      "mailto:abuse@zorvane.example",
      "https://zorvane.example/terms",
      "https://zorvane.example/privacy",
    ]);
  });

  it("shows neither the report nor the legal block while they are not set", async () => {
    await show(UNSET);
    for (const key of ["about.reportTitle", "about.linksTitle", "about.licenseReadFull"]) {
      expect(screen.queryByText(i18n.t(key))).toBeNull();
    }
  });

  it("gives the MiniMax H3 licence its published address when it is set", async () => {
    const api = await show({ ...UNSET, h3LicenseUrl: "https://licences.example/minimax-h3" });
    expect(screen.getByText("https://licences.example/minimax-h3")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: i18n.t("about.licenseReadFull") }));
    expect(api.openExternalUrl).toHaveBeenCalledWith("https://licences.example/minimax-h3");
  });
});
