import { useEffect, useId, useRef, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useAppActions } from "../../store/useAppStore";
import { fileDropRegistry, type DropZone, type FileDropRegistry } from "./fileDrop";

/**
 * Makes an element a drop zone: spread `dropProps` on it, and show a ring
 * while `isOver`. The newest callbacks are used at drop time.
 */
export function useFileDrop(options: DropZone, registry: FileDropRegistry = fileDropRegistry) {
  const id = useId();
  const { t } = useTranslation();
  const { setToast } = useAppActions();
  const latest = useRef(options);
  latest.current = options;
  const acceptKey = options.accept.join(",");

  useEffect(() => {
    registry.register(id, {
      accept: acceptKey.split(",") as DropZone["accept"],
      max: options.max,
      onFiles: (paths) => latest.current.onFiles(paths),
      onRejected: (paths) => {
        if (latest.current.onRejected) latest.current.onRejected(paths);
        else setToast(t("fileDrop.unsupported"));
      },
    });
    return () => registry.unregister(id);
  }, [registry, id, acceptKey, options.max, setToast, t]);

  const isOver = useSyncExternalStore(
    (cb) => registry.subscribe(cb),
    () => registry.highlightedId === id,
  );
  return { dropProps: { "data-file-drop": id }, isOver };
}

export const DROP_RING = "ring-2 ring-[var(--accent)] ring-offset-1 ring-offset-[var(--bg-canvas)]";
