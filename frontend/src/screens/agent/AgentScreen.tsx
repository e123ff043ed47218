import { Check, Copy, Eye, EyeOff, Loader2, Play, RefreshCw, RotateCw, ShieldCheck, Square, Zap } from "lucide-react";
import type { ReactNode } from "react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { KeyringWaitNote } from "../../components/KeyringWait";
import { Button, cx, StatusDot, TextInput } from "../../components/ui";
import type { AgentServerStatus } from "../../lib/types";
import { useAppActions } from "../../store/useAppStore";
import {
  AGENT_TOOLS,
  agentPrompt,
  endpoints,
  SNIPPET_TABS,
  snippetText,
  snippetToken,
  shownPort,
  testSummaryText,
  textLanguage,
  type SnippetTab,
} from "./agentModel";
import { useAgentServer, useCopyMark, type AgentBackend } from "./useAgentServer";

type CopyFn = (key: string, text: string) => void;

function CopyButton({
  id,
  text,
  tip,
  copied,
  copy,
  disabled,
}: {
  id: string;
  text: string;
  tip: string;
  copied: string | null;
  copy: CopyFn;
  disabled?: boolean;
}) {
  return (
    <Button variant="ghost" size="xs" title={tip} aria-label={tip} data-copy={id} disabled={disabled} onClick={() => copy(id, text)}>
      {copied === id ? <Check size={13} className="text-[var(--status-ok)]" /> : <Copy size={13} />}
    </Button>
  );
}

function Panel({ title, side, children }: { title: ReactNode; side?: ReactNode; children: ReactNode }) {
  return (
    <section className="panel-card space-y-3 p-4">
      <div className="flex items-center justify-between gap-2">
        <h3 className="text-[13px] font-semibold">{title}</h3>
        {side}
      </div>
      {children}
    </section>
  );
}

function RequestLog({ status, onRefresh }: { status: AgentServerStatus | null; onRefresh: () => void }) {
  const { t } = useTranslation();
  const logs = status?.recentLogs ?? [];
  return (
    <Panel
      title={`${t("agent.activityTitle")} (${status?.requestCount ?? 0})`}
      side={
        <button
          type="button"
          className="flex items-center gap-1 text-xs text-[var(--text-secondary)] hover:text-[var(--text-primary)]"
          onClick={onRefresh}
        >
          <RefreshCw size={12} />
          {t("agent.refresh")}
        </button>
      }
    >
      {logs.length === 0 ? (
        <p className="text-xs text-[var(--text-muted)]" data-testid="agent-no-logs">
          {t("agent.noLogs")}
        </p>
      ) : (
        <ul className="max-h-72 space-y-1.5 overflow-y-auto" data-testid="agent-logs">
          {logs.map((entry, i) => {
            const protocol = String(entry.protocol ?? "");
            return (
              <li key={String(entry.id ?? i)} className="flex items-center gap-2 text-[11px]">
                <span
                  className={cx(
                    "rounded px-1.5 py-0.5 font-mono text-[10px]",
                    protocol === "MCP"
                      ? "bg-[var(--accent-primary-bg)] text-[var(--accent-primary-fg)]"
                      : "bg-[var(--bg-active)] text-[var(--text-secondary)]",
                  )}
                >
                  {protocol}
                </span>
                <span className="min-w-0 flex-1 truncate font-mono text-[var(--text-primary)]" title={String(entry.detail ?? "")}>
                  {String(entry.action ?? "")}
                  <span className="ml-2 text-[var(--text-muted)]">{String(entry.detail ?? "")}</span>
                </span>
                <span className={cx("tabular-nums", entry.ok ? "text-[var(--status-ok)]" : "text-[var(--status-err)]")}>
                  {String(entry.statusCode ?? "")}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}

/** Starts, stops and tests the local agent server and hands out the texts that connect a client to it. */
export function AgentScreen({ api }: { api?: AgentBackend }) {
  const { t, i18n } = useTranslation();
  const actions = useAppActions();
  const server = useAgentServer(t, api);
  const { copied, copy } = useCopyMark(
    () => actions.setToast(t("agent.copied")),
    () => actions.setToast(t("agent.copyFailed")),
  );
  const [reveal, setReveal] = useState(false);
  const [includeToken, setIncludeToken] = useState(false);
  const [tab, setTab] = useState<SnippetTab>("agent_prompt");

  const { status, token, busy, testing, testResult } = server;
  const running = !!status?.running;
  const port = shownPort(status, server.portText);
  const ends = endpoints(status, server.portText);
  const input = { ...ends, token: snippetToken(token, includeToken) };
  const snippet = snippetText(tab, input);
  const lang = textLanguage(i18n.language);
  const tabInfo = SNIPPET_TABS.find((s) => s.id === tab)!;
  const tokenShown = reveal ? token || status?.tokenPreview || "" : status?.tokenPreview || "••••••••";
  const portChanged = running && server.portText !== String(port);

  return (
    <div className="flex h-full flex-col" data-testid="agent-screen">
      <div className="flex h-14 shrink-0 items-center gap-3 border-b border-[var(--border-subtle)] px-6">
        <h2 className="text-base font-semibold">{t("agent.title")}</h2>
        <span
          className="flex items-center gap-1.5 rounded-full border border-[var(--border-subtle)] px-2.5 py-1 text-xs"
          data-testid="agent-pill"
        >
          <StatusDot tone={running ? "ok" : "muted"} pulse={running} />
          {running ? `127.0.0.1:${port}` : t("agent.stopped")}
        </span>
        {testResult ? (
          <span className="truncate text-xs text-[var(--status-ok)]" data-testid="agent-test-summary">
            {testSummaryText(testResult, t)}
          </span>
        ) : null}
        <div className="flex-1" />
        <Button onClick={() => copy("header_prompt", agentPrompt(input))}>
          {copied === "header_prompt" ? <Check size={14} /> : <Copy size={14} />}
          {t("agent.copyAgentPromptBtn")}
        </Button>
        <Button onClick={() => void server.test()} disabled={!running || testing}>
          {testing ? <Loader2 size={14} className="animate-spin" /> : <Zap size={14} />}
          {testing ? t("agent.testing") : t("agent.testBtn")}
        </Button>
        {running ? (
          <Button variant="danger" onClick={() => void server.stop()} disabled={busy}>
            <Square size={14} />
            {t("agent.stopBtn")}
          </Button>
        ) : (
          <Button variant="primary" onClick={() => void server.start()} disabled={busy}>
            <Play size={14} />
            {t("agent.startBtn")}
          </Button>
        )}
      </div>

      <div className="flex min-h-0 flex-1 gap-4 overflow-y-auto p-6">
        <div className="w-[380px] shrink-0 space-y-4">
          <section className="panel-card flex gap-3 p-4">
            <ShieldCheck size={18} className="shrink-0 text-[var(--status-ok)]" />
            <div className="space-y-1">
              <h3 className="text-[13px] font-semibold">{t("agent.securityTitle")}</h3>
              <p className="text-xs text-[var(--text-secondary)]">{t("agent.securityDesc")}</p>
            </div>
          </section>

          <Panel title={t("agent.serverConfig")}>
            <label className="flex items-center gap-2 text-xs">
              <span className="w-12 text-[var(--text-muted)]">{t("agent.portLabel")}</span>
              <TextInput
                data-testid="agent-port"
                inputMode="numeric"
                placeholder="17860"
                value={server.portText}
                onChange={(e) => server.setPortText(e.target.value)}
                className="w-28"
              />
              {portChanged ? (
                <Button size="xs" variant="primary" onClick={() => void server.start()} disabled={busy}>
                  {t("agent.applyPort")}
                </Button>
              ) : null}
            </label>
            {[
              { id: "mcp_url", label: t("agent.mcpUrlLabel"), value: ends.mcpUrl },
              { id: "rest_base", label: t("agent.restBaseLabel"), value: ends.restBase },
            ].map((row) => (
              <div key={row.id} className="space-y-0.5">
                <div className="text-[11px] text-[var(--text-muted)]">{row.label}</div>
                <div className="flex items-center gap-1">
                  <code className="min-w-0 flex-1 truncate font-mono text-xs" data-testid={`agent-${row.id}`}>
                    {row.value}
                  </code>
                  <CopyButton id={row.id} text={row.value} tip={t("agent.copy")} copied={copied} copy={copy} />
                </div>
              </div>
            ))}
          </Panel>

          <Panel
            title={t("agent.tokenTitle")}
            side={
              <Button size="xs" onClick={() => void server.rotate()} disabled={busy}>
                <RotateCw size={12} />
                {t("agent.rotateToken")}
              </Button>
            }
          >
            <div className="flex items-center gap-1">
              <TextInput readOnly value={tokenShown} data-testid="agent-token" className="font-mono text-xs" />
              <Button
                variant="ghost"
                size="xs"
                title={t(reveal ? "agent.hideToken" : "agent.revealToken")}
                aria-label={t(reveal ? "agent.hideToken" : "agent.revealToken")}
                onClick={() => setReveal((r) => !r)}
              >
                {reveal ? <EyeOff size={13} /> : <Eye size={13} />}
              </Button>
              <CopyButton id="token" text={token} tip={t("agent.copyToken")} copied={copied} copy={copy} disabled={!token} />
            </div>
            <p className="text-[11px] text-[var(--text-muted)]">{t("agent.tokenHint")}</p>
            {status?.tokenStorage === "pending" && <p className="text-[11px] text-[var(--text-secondary)]">{t("agent.tokenPending")}</p>}
            {/* Starting and rotating wait on the keyring too; the line above already says so while the token loads. */}
            <KeyringWaitNote pending={busy && status?.tokenStorage !== "pending"} />
            {status?.tokenStorage === "unsaved" && (
              <p role="alert" className="text-[11px] text-[var(--status-warn)]">
                {t("agent.tokenNotKept")}
              </p>
            )}
          </Panel>

          <RequestLog status={status} onRefresh={() => void server.refresh()} />
        </div>

        <div className="min-w-0 flex-1 space-y-4">
          <Panel
            title={t("agent.snippetTitle")}
            side={
              <div className="flex items-center gap-3">
                <label className="flex items-center gap-1.5 text-xs">
                  <input
                    type="checkbox"
                    data-testid="agent-include-token"
                    checked={includeToken}
                    onChange={(e) => setIncludeToken(e.target.checked)}
                  />
                  {t("agent.includeToken")}
                </label>
                <Button size="xs" onClick={() => copy("snippet", snippet)}>
                  {copied === "snippet" ? <Check size={12} /> : <Copy size={12} />}
                  {t("agent.copyConfig")}
                </Button>
              </div>
            }
          >
            <p className="text-xs text-[var(--text-secondary)]" data-testid="agent-snippet-hint">
              {tabInfo.hint[lang]}
            </p>
            {includeToken ? (
              <p className="text-xs text-[var(--status-warn)]" role="note" data-testid="agent-token-note">
                {t("agent.includeTokenNote")}
              </p>
            ) : null}
            <div className="flex flex-wrap gap-1" role="tablist">
              {SNIPPET_TABS.map((s) => (
                <button
                  key={s.id}
                  type="button"
                  role="tab"
                  aria-selected={tab === s.id}
                  onClick={() => setTab(s.id)}
                  className={cx(
                    "rounded-md px-2.5 py-1 text-xs",
                    tab === s.id
                      ? "bg-[var(--bg-active)] text-[var(--text-primary)]"
                      : "text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]",
                  )}
                >
                  {s.labelIsKey ? t(s.label) : s.label}
                </button>
              ))}
            </div>
            <pre
              data-testid="agent-snippet"
              onClick={(e) => window.getSelection()?.selectAllChildren(e.currentTarget)}
              className={cx(
                "max-h-96 overflow-auto rounded-lg bg-[var(--bg-canvas)] p-3 font-mono text-[11px] leading-relaxed",
                tab === "agent_prompt" ? "whitespace-pre-wrap break-words" : "whitespace-pre",
              )}
            >
              {snippet}
            </pre>
          </Panel>

          <Panel title={`${t("agent.toolsTitle")} (${AGENT_TOOLS.length})`}>
            <p className="text-xs text-[var(--text-secondary)]">{t("agent.toolsDesc")}</p>
            <table className="w-full text-left text-xs" data-testid="agent-tools">
              <tbody>
                {AGENT_TOOLS.map((tool) => (
                  <tr key={tool.name} className="border-t border-[var(--border-subtle)]">
                    <td className="py-1.5 pr-3 font-mono text-[var(--text-primary)]">{tool.name}</td>
                    <td className="py-1.5 pr-3 font-mono whitespace-nowrap text-[var(--text-muted)]">{tool.route}</td>
                    <td className="py-1.5 text-[var(--text-secondary)]">{tool.description[lang]}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </Panel>
        </div>
      </div>
    </div>
  );
}
