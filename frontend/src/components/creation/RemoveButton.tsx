import { X } from "lucide-react";

/** The small cross in a tile's corner, shown while the tile is hovered or focused. */
export function RemoveButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="absolute top-1 right-1 hidden h-5 w-5 items-center justify-center rounded-full bg-black/70 text-white group-hover:flex group-focus-within:flex"
    >
      <X size={12} />
    </button>
  );
}
