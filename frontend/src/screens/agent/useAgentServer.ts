import { useCallback, useEffect, useRef, useState } from "react";
import * as backend from "../../lib/backend";
import type { AgentConnectionTestResult, AgentServerStatus } from "../../lib/types";
import { useAppActions } from "../../store/useAppStore";
import { DEFAULT_PORT, digitsOnly, parsePort, testSummaryText } from "./agentModel";

export type AgentBackend = Pick<
  typeof backend,
  | "getAgentServerStatus"
  | "startAgentServer"
  | "stopAgentServer"
  | "getAgentApiToken"
  | "regenerateAgentApiToken"
  | "testAgentServerConnection"
>;

type Translate = (key: string, values?: Record<string, unknown>) => string;

const REFRESH_MS = 3500;

/** The agent server as this screen sees it: read on opening, refreshed while it runs. */
export function useAgentServer(t: Translate, api: AgentBackend = backend) {
  const actions = useAppActions();
  const [status, setStatus] = useState<AgentServerStatus | null>(null);
  const [portText, setPortTextRaw] = useState(String(DEFAULT_PORT));
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<AgentConnectionTestResult | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    api.getAgentServerStatus().then(
      (s) => {
        if (!mounted.current) return;
        setStatus(s);
        setPortTextRaw(String(s.port));
      },
      () => {},
    );
    api.getAgentApiToken().then(
      (tk) => {
        if (!mounted.current) return;
        setToken(tk);
        // The token waits for the keyring; the status then says where it is kept.
        api.getAgentServerStatus().then(
          (s) => mounted.current && setStatus(s),
          () => {},
        );
      },
      () => {},
    );
    return () => {
      mounted.current = false;
    };
  }, [api]);

  const refresh = useCallback(async () => {
    try {
      const [s, tk] = await Promise.all([api.getAgentServerStatus(), api.getAgentApiToken()]);
      if (!mounted.current) return;
      setStatus(s);
      setToken(tk);
      setPortTextRaw((text) => (text === "" ? String(s.port) : text));
    } catch {
      // a refresh that fails leaves the last status on screen
    }
  }, [api]);

  const running = !!status?.running;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void refresh(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [running, refresh]);

  const start = async () => {
    const port = parsePort(portText);
    if (port === null) {
      actions.setToast(t("agent.invalidPort"));
      return;
    }
    setBusy(true);
    setTestResult(null);
    try {
      const s = await api.startAgentServer(port);
      setStatus(s);
      setPortTextRaw(String(s.port));
      actions.setToast(`${t("agent.startedToast")} (127.0.0.1:${s.port})`);
    } catch (err) {
      actions.showFailure(err);
    } finally {
      setBusy(false);
    }
  };

  const stop = async () => {
    setBusy(true);
    setTestResult(null);
    try {
      setStatus(await api.stopAgentServer());
      actions.setToast(t("agent.stoppedToast"));
    } catch (err) {
      actions.showFailure(err);
    } finally {
      setBusy(false);
    }
  };

  const rotate = async () => {
    setBusy(true);
    try {
      setToken(await api.regenerateAgentApiToken());
      await refresh();
      actions.setToast(t("agent.tokenRotated"));
    } catch (err) {
      actions.showFailure(err);
    } finally {
      setBusy(false);
    }
  };

  const test = async () => {
    setTesting(true);
    try {
      const result = await api.testAgentServerConnection();
      setTestResult(result);
      actions.setToast(testSummaryText(result, t));
      await refresh();
    } catch (err) {
      setTestResult(null);
      actions.showFailure(err);
    } finally {
      setTesting(false);
    }
  };

  return {
    status,
    portText,
    setPortText: (text: string) => setPortTextRaw(digitsOnly(text)),
    token,
    busy,
    testing,
    testResult,
    start,
    stop,
    rotate,
    test,
    refresh,
  };
}

/** Which copy button just succeeded; a later copy takes the mark, and only its own timer clears it. */
export function useCopyMark(onCopied: () => void, onFailed: () => void, ms = 1800) {
  const [copied, setCopied] = useState<string | null>(null);
  const latest = useRef(0);
  const copy = async (key: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      onFailed();
      return;
    }
    const stamp = ++latest.current;
    setCopied(key);
    onCopied();
    setTimeout(() => {
      if (latest.current === stamp) setCopied(null);
    }, ms);
  };
  return { copied, copy };
}
