import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { appStore } from "../../store/useAppStore";
import { Toast } from "../ShellParts";
import { ModalFrame } from "./ModalFrame";

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey });

function Page({ closable = true, onClose = () => {} }: { closable?: boolean; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  const [forced, setForced] = useState(false);
  return (
    <>
      <header>
        <button onClick={() => setOpen(true)}>open</button>
        <button onClick={() => setForced(true)}>force</button>
      </header>
      {open ? (
        <ModalFrame
          title="Move"
          onEscape={
            closable
              ? () => {
                  onClose();
                  setOpen(false);
                }
              : undefined
          }
        >
          <button>first</button>
          <button disabled>off</button>
          <button onClick={() => setOpen(false)}>last</button>
        </ModalFrame>
      ) : null}
      {forced ? (
        <ModalFrame title="Forced">
          <button>only</button>
        </ModalFrame>
      ) : null}
    </>
  );
}

describe("modal layers", () => {
  it("take the focus, keep Tab inside, make the page inert and give it all back on close", () => {
    render(<Page />);
    const opener = screen.getByText("open");
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Move" });
    expect(document.activeElement).toBe(dialog);
    expect(document.querySelector("header")).toHaveAttribute("inert");

    const seen: (string | null)[] = [];
    for (let i = 0; i < 3; i++) {
      tab();
      seen.push(document.activeElement?.textContent ?? null);
    }
    tab(true);
    seen.push(document.activeElement?.textContent ?? null);
    tab(true);
    seen.push(document.activeElement?.textContent ?? null);
    expect(seen).toEqual(["first", "last", "first", "last", "first"]);

    // Focus that lands behind comes back.
    act(() => screen.getByText("force").focus());
    expect(dialog.contains(document.activeElement)).toBe(true);

    fireEvent.click(screen.getByText("last"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector("header")).not.toHaveAttribute("inert");
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ["a closable dialog closes", true],
    ["a dialog that may not be closed stays", false],
  ])("Escape: %s", (_name, closable) => {
    const onClose = vi.fn();
    render(<Page closable={closable} onClose={onClose} />);
    fireEvent.click(screen.getByText("open"));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(closable ? 1 : 0);
    expect(screen.queryByRole("dialog") !== null).toBe(!closable);
  });

  it("only the top layer takes the keyboard; the one below is inert until the top goes", () => {
    const onClose = vi.fn();
    render(<Page onClose={onClose} />);
    fireEvent.click(screen.getByText("open"));
    // The forced dialog opens over the closable one (its trigger is behind, so a script opens it here).
    act(() => (screen.getByText("force") as HTMLButtonElement).click());
    const move = screen.getByRole("dialog", { name: "Move" });
    const forced = screen.getByRole("dialog", { name: "Forced" });
    expect(document.activeElement).toBe(forced);
    expect(move.parentElement).toHaveAttribute("inert");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    tab();
    tab();
    expect(document.activeElement?.textContent).toBe("only");
  });

  it("a toast shows above the dialog and stays live while the page is inert", () => {
    render(
      <>
        <Page />
        <Toast />
      </>,
    );
    fireEvent.click(screen.getByText("open"));
    act(() => appStore.actions.setToast("Cannot cancel now"));
    const toast = screen.getByRole("status");
    const overlay = screen.getByRole("dialog").parentElement!;
    expect(toast.closest("[inert]")).toBeNull();
    expect(overlay.contains(toast)).toBe(false);
    // Over every overlay: a later layer of the document with the highest stacking order.
    expect(toast.compareDocumentPosition(overlay) & Node.DOCUMENT_POSITION_PRECEDING).toBeTruthy();
    expect(toast.className).toContain("z-[1000]");
    act(() => appStore.actions.setToast(null));
  });
});
