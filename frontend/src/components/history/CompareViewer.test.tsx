import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import { CompareViewer } from "./CompareViewer";

const key = (k: string) => fireEvent.keyDown(window, { key: k });

beforeEach(async () => {
  await i18n.changeLanguage("en");
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ left: 0, top: 0, width: 100, height: 50 } as DOMRect);
});

describe("compare viewer", () => {
  it("zooms between 100 % and 800 % and closes on Escape", () => {
    const onClose = vi.fn();
    render(<CompareViewer beforeSrc="/b.png" afterSrc="/a.png" isVideo={false} width={1920} height={1080} onClose={onClose} />);
    const zoom = () => screen.getByTestId("compare-zoom").textContent;
    expect(screen.getByRole("button", { name: "Zoom out" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Fit to window" })).toBeDisabled();
    for (let i = 0; i < 3; i++) fireEvent.wheel(screen.getByTestId("compare-stage"), { deltaY: -1, clientX: 10, clientY: 10 });
    expect(zoom()).toBe("173%");
    key("0");
    expect(zoom()).toBe("100%");
    for (let i = 0; i < 12; i++) key("+");
    expect(zoom()).toBe("800%");
    expect(screen.getByRole("button", { name: "Zoom in" })).toBeDisabled();
    fireEvent.wheel(screen.getByTestId("compare-stage"), { deltaY: -1 });
    expect(zoom()).toBe("800%");
    key("Escape");
    expect(onClose).toHaveBeenCalled();
    expect(screen.getByText("1920×1080")).toBeInTheDocument();
  });

  it("moves the divider to either edge", () => {
    render(<CompareViewer beforeSrc="/b.png" afterSrc="/a.png" isVideo={false} width={16} height={9} onClose={() => {}} />);
    const stage = screen.getByTestId("compare-stage");
    const before = screen.getByTestId("compare-before");
    fireEvent.pointerDown(stage, { button: 0, clientX: 500 });
    expect(before.style.clipPath).toBe("inset(0 0% 0 0)");
    fireEvent.pointerMove(stage, { clientX: -20 });
    expect(before.style.clipPath).toBe("inset(0 100% 0 0)");
    fireEvent.pointerUp(stage);
    fireEvent.pointerMove(stage, { clientX: 50 });
    expect(before.style.clipPath).toBe("inset(0 100% 0 0)");
  });

  it("shows the video's length once its metadata is known, before it plays", () => {
    render(<CompareViewer beforeSrc="/b.mp4" afterSrc="/a.mp4" isVideo width={16} height={9} onClose={() => {}} />);
    const [after] = document.querySelectorAll("video");
    expect(screen.getByText("0:00 / 0:00")).toBeInTheDocument();
    Object.defineProperty(after, "duration", { value: 3.2, configurable: true });
    fireEvent.loadedMetadata(after);
    expect(screen.getByText("0:00 / 0:03")).toBeInTheDocument();
    expect(screen.getByRole("slider", { name: "Seek" })).toHaveAttribute("max", "3.2");
  });
});
