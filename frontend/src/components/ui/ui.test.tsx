import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Button, Dropdown, SegmentedControl, ToggleSwitch } from "./index";

const options = [
  { value: "a", label: "Alpha" },
  { value: "b", label: "Beta", meta: "free" },
];

describe("Dropdown", () => {
  it("shows the first option when the value is not among them", () => {
    render(<Dropdown value="zzz" options={options} onChange={() => {}} />);
    expect(screen.getByRole("button", { expanded: false })).toHaveTextContent("Alpha");
  });

  it("marks the selected option, and closes on choosing, on Escape and on a press outside", () => {
    const onChange = vi.fn();
    render(<Dropdown value="b" options={options} onChange={onChange} />);
    const toggle = screen.getByRole("button", { expanded: false });
    fireEvent.click(toggle);
    expect(screen.getByRole("option", { selected: true })).toHaveTextContent("Beta");
    fireEvent.click(screen.getByText("Alpha"));
    expect(onChange).toHaveBeenCalledWith("a");
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(toggle);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(toggle);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("controls", () => {
  it("a switch announces its state and a disabled one does not react", () => {
    const onChange = vi.fn();
    const { rerender } = render(<ToggleSwitch checked={false} onChange={onChange} label="Live preview" />);
    const toggle = screen.getByRole("switch", { name: "Live preview" });
    expect(toggle).toHaveAttribute("aria-checked", "false");
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(true);
    rerender(<ToggleSwitch checked onChange={onChange} label="Live preview" disabled />);
    expect(toggle).toHaveAttribute("aria-checked", "true");
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("a disabled button does not react", () => {
    const onClick = vi.fn();
    render(
      <Button variant="generate" disabled onClick={onClick}>
        Generate
      </Button>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Generate" }));
    expect(onClick).not.toHaveBeenCalled();
  });

  it("a segmented control highlights its value and reports a choice", () => {
    const onChange = vi.fn();
    render(<SegmentedControl value="b" options={options} onChange={onChange} />);
    expect(screen.getByRole("radio", { checked: true })).toHaveTextContent("Beta");
    fireEvent.click(screen.getByRole("radio", { name: "Alpha" }));
    expect(onChange).toHaveBeenCalledWith("a");
  });
});
