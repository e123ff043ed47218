import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { createAppStore } from "../store/appStore";
import { AppStoreContext } from "../store/useAppStore";
import { fakeBackend } from "../test/fakeBackend";
import type { EnhancePromptResult } from "../lib/types";
import { enhanceNote, PromptCopilotButton } from "./PromptCopilotButton";

const result = (over: Partial<EnhancePromptResult> = {}): EnhancePromptResult => ({
  enhancedPrompt: "BETTER",
  modelUsed: "google/gemini-x",
  analyzedImages: 0,
  analyzedVideoFrames: 0,
  ...over,
});

function setup(enhance: (input: unknown) => Promise<EnhancePromptResult>) {
  const store = createAppStore(fakeBackend(), (k) => k);
  const requests: unknown[] = [];
  function Box() {
    const [text, setText] = useState("rough idea");
    return (
      <>
        <textarea aria-label="prompt" value={text} onChange={(e) => setText(e.target.value)} />
        <PromptCopilotButton
          value={text}
          buildRequest={() => ({ userPrompt: text })}
          onEnhanced={setText}
          enhance={async (input) => {
            requests.push(input);
            return enhance(input);
          }}
        />
      </>
    );
  }
  render(
    <AppStoreContext.Provider value={store}>
      <Box />
    </AppStoreContext.Provider>,
  );
  return { store, requests, box: () => screen.getByLabelText("prompt") as HTMLTextAreaElement };
}

describe("prompt copilot", () => {
  it("notes the media and the model name", () => {
    expect(enhanceNote(result({ analyzedImages: 2, analyzedVideoFrames: 3 }))).toBe(" (2 img + 3 vid frames • gemini-x)");
    expect(enhanceNote(result({ modelUsed: "solo" }))).toBe(" (solo)");
  });

  it("replaces the prompt and flips back and forth keeping edits", async () => {
    await i18n.changeLanguage("en");
    const { store, requests, box } = setup(async () => result());
    await act(async () => fireEvent.click(screen.getByText("Enhance Prompt")));
    expect(box().value).toBe("BETTER");
    expect(store.getState().toast).toBe("Enhanced H3 prompt ready (gemini-x)");
    fireEvent.change(box(), { target: { value: "BETTER edited" } });
    fireEvent.click(screen.getByText("Original"));
    expect(box().value).toBe("rough idea");
    fireEvent.click(screen.getByText("Enhanced"));
    expect(box().value).toBe("BETTER edited");
    await act(async () => fireEvent.click(screen.getByText("Enhance Prompt")));
    expect(requests[1]).toEqual({ userPrompt: "BETTER edited" });
    fireEvent.click(screen.getByText("Original"));
    expect(box().value).toBe("rough idea");
  });

  it("sends a missing key to the settings and leaves the prompt", async () => {
    await i18n.changeLanguage("en");
    const { store, box } = setup(() => Promise.reject("OpenRouter API key is not configured. Please add it in Settings first."));
    await act(async () => fireEvent.click(screen.getByText("Enhance Prompt")));
    expect(store.getState()).toMatchObject({
      activeTab: "settings",
      settingsSection: "ai",
      toast: "Please add your OpenRouter API Key in Settings first.",
    });
    expect(box().value).toBe("rough idea");
  });

  it("shows other failures as they are", async () => {
    const { store } = setup(() => Promise.reject("The chat service refused the model"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /./ })));
    expect(store.getState().toast).toBe("The chat service refused the model");
    vi.restoreAllMocks();
  });

  it("words a chat service it cannot reach in the page's language", async () => {
    const { store } = setup(() => Promise.reject("Chat service timed out"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /./ })));
    expect(store.getState().toast).toBe("errors.offline");
    expect(store.getState().toastDetail).toBe("Chat service timed out");
    vi.restoreAllMocks();
  });
});
