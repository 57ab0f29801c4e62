// Configured MCP servers with their live state, and the server form.
import { Pencil, Plus, RotateCw, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useStore } from 'zustand';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import { MCP_OFF } from '../../agent/mcpServers';
import { useTranslate } from '../../i18n/useTranslate';
import { errorText } from '../../platform/utils';
import { newMcpServer, type McpServerConfig } from '../../stores/mcpConfig';
import { IconButton } from '../kit/IconButton';
import { Toggle } from '../kit/Toggle';
import { canSave, formOf, mergeForm, type McpForm } from './mcpForm';
import { TabHeading } from './TabHeading';

export function McpTab() {
  const t = useTranslate();
  const { platform } = useServices();
  const servers = useSettingsValue((s) => s.mcpServers);
  const [editing, setEditing] = useState<McpServerConfig | null>(null);
  return (
    <>
      <TabHeading
        title={t('Serveurs MCP')}
        description={t('Le Model Context Protocol donne à l’agent de nouveaux outils : bases de données, GitHub, navigateurs, systèmes de fichiers… Leurs outils apparaissent sous la forme mcp__serveur__outil.')}
      />
      {servers.length === 0 && !editing && <p className="empty-note">{t('Aucun serveur configuré.')}</p>}
      <div className="server-list">
        {servers.map((server) => (
          <ServerRow key={server.id} server={server} onEdit={() => setEditing(server)} />
        ))}
      </div>
      {editing ? (
        <ServerForm key={editing.id} server={editing} onClose={() => setEditing(null)} />
      ) : (
        <button type="button" className="button add-button" onClick={() => setEditing(newMcpServer(platform.mcp.stdioAvailable))} data-testid="mcp-add">
          <Plus size={16} aria-hidden="true" />
          {t('Ajouter un serveur')}
        </button>
      )}
    </>
  );
}

function ServerRow({ server, onEdit }: { server: McpServerConfig; onEdit(): void }) {
  const t = useTranslate();
  const { settings, mcp, layout } = useServices();
  const status = useStore(mcp.status, (s) => s.statuses[server.id] ?? MCP_OFF);
  const target = server.transport === 'http' ? (server.url ?? '') : [server.command ?? '', ...(server.args ?? [])].join(' ');
  // Only the names: the values of env and headers stay out of the page.
  const names = [...Object.keys(server.env ?? {}), ...Object.keys(server.headers ?? {})];
  const fail = (error: unknown) => layout.getState().toast(errorText(error), 'error');
  return (
    <div className="server-row" data-testid="mcp-row" data-server-id={server.id}>
      <span className={`status-dot ${status.state}`} aria-label={status.state} data-testid="mcp-state" data-state={status.state} />
      <div className="server-text">
        <span className="server-name">
          {server.name}
          {status.state === 'ready' && <span className="badge">{t('{n} outils', { n: status.toolCount })}</span>}
        </span>
        <code className="server-target">{target}</code>
        {names.length > 0 && (
          <span className="server-secrets" data-testid="mcp-secret-names">
            {names.map((n) => (
              <span key={n} className="chip small">
                {n}
              </span>
            ))}
          </span>
        )}
        {status.error && <span className="error-text small">{status.error}</span>}
      </div>
      <Toggle
        checked={server.enabled}
        label={t('Activer')}
        testId="mcp-enabled"
        // The running servers follow the settings: saving starts or stops this one.
        onChange={(enabled) => void settings.getState().upsertMcpServer({ ...server, enabled }).catch(fail)}
      />
      <button type="button" className="button ghost" onClick={() => void mcp.start(server)} data-testid="mcp-reconnect">
        <RotateCw size={16} aria-hidden="true" />
        {t('Reconnecter')}
      </button>
      <IconButton label={t('Modifier')} onClick={onEdit} data-testid="mcp-edit">
        <Pencil size={16} />
      </IconButton>
      <IconButton
        label={t('Supprimer')}
        data-testid="mcp-remove"
        onClick={() => {
          void mcp.stop(server.id);
          void settings.getState().removeMcpServer(server.id);
        }}
      >
        <Trash2 size={16} />
      </IconButton>
    </div>
  );
}

function ServerForm({ server, onClose }: { server: McpServerConfig; onClose(): void }) {
  const t = useTranslate();
  const { settings, platform, layout } = useServices();
  const [form, setForm] = useState<McpForm>(() => formOf(server));
  const [saving, setSaving] = useState(false);
  const change = (patch: Partial<McpForm>) => setForm((f) => ({ ...f, ...patch }));
  const save = async () => {
    if (!canSave(form) || saving) return;
    setSaving(true);
    try {
      // Merged into the stored record as it is now, so that a value left hidden stays as stored.
      const stored = settings.getState().mcpServers.find((m) => m.id === server.id) ?? server;
      await settings.getState().upsertMcpServer(mergeForm(stored, form));
      onClose();
    } catch (error) {
      layout.getState().toast(errorText(error), 'error');
      setSaving(false);
    }
  };
  return (
    <form
      className="form-card"
      data-testid="mcp-form"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div className="field-grid">
        <label className="field">
          <span className="field-label">{t('Nom')}</span>
          <input className="text-field" placeholder="filesystem" value={form.name} onChange={(e) => change({ name: e.target.value })} data-testid="mcp-name" />
        </label>
        <label className="field">
          <span className="field-label">{t('Transport')}</span>
          <select className="select" value={form.transport} onChange={(e) => change({ transport: e.target.value as McpForm['transport'] })} data-testid="mcp-transport">
            <option value="stdio">{t('stdio (local)')}</option>
            <option value="http">{t('HTTP')}</option>
          </select>
        </label>
      </div>
      {form.transport === 'stdio' ? (
        <>
          {!platform.mcp.stdioAvailable && <p className="notice warn">{t('stdio nécessite l’application de bureau.')}</p>}
          <label className="field">
            <span className="field-label">{t('Commande')}</span>
            <input className="text-field mono" placeholder="npx" value={form.command} onChange={(e) => change({ command: e.target.value })} data-testid="mcp-command" />
          </label>
          <label className="field">
            <span className="field-label">{t('Arguments')}</span>
            <input
              className="text-field mono"
              placeholder='-y @modelcontextprotocol/server-filesystem "C:\Users\moi\Documents"'
              value={form.args}
              onChange={(e) => change({ args: e.target.value })}
              data-testid="mcp-args"
            />
          </label>
          <label className="field">
            <span className="field-label">{t('Variables d’environnement')}</span>
            <textarea className="text-area mono" rows={2} value={form.env} onChange={(e) => change({ env: e.target.value })} spellCheck={false} data-testid="mcp-env" />
            <span className="field-hint">{t('Une par ligne : CLE=valeur')}</span>
          </label>
        </>
      ) : (
        <>
          <label className="field">
            <span className="field-label">{t('URL du serveur')}</span>
            <input className="text-field mono" placeholder="https://exemple.com/mcp" value={form.url} onChange={(e) => change({ url: e.target.value })} data-testid="mcp-url" />
            <span className="field-hint">{t('Transport Streamable HTTP (MCP 2025-06-18)')}</span>
          </label>
          <label className="field">
            <span className="field-label">{t('En-têtes HTTP')}</span>
            <textarea className="text-area mono" rows={2} value={form.headers} onChange={(e) => change({ headers: e.target.value })} spellCheck={false} data-testid="mcp-headers" />
            <span className="field-hint">{t('Un par ligne : Nom: valeur')}</span>
          </label>
        </>
      )}
      <div className="form-actions">
        <button type="button" className="button ghost" onClick={onClose}>
          {t('Annuler')}
        </button>
        <button type="submit" className="button primary" disabled={!canSave(form) || saving} data-testid="mcp-save">
          {t('Enregistrer')}
        </button>
      </div>
    </form>
  );
}
