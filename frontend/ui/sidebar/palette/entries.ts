// What the command palette offers, built from the stores; the component only draws it.
import { SLASH_COMMANDS } from '../../../agent/commands';
import type { ChatState } from '../../../agent/chatStore';
import type { PermissionMode } from '../../../agent/types';
import type { Translate } from '../../../i18n/translate';
import { formatAgo, truncate } from '../../../platform/utils';
import { shownTitle } from '../../threadTitle';
import type { PaletteEntry } from './rank';

export interface PaletteItem extends PaletteEntry {
  label: string;
  hint?: string;
  shortcut?: string;
  starred?: boolean;
  run(): void;
}

export const PERMISSION_MODES: readonly { mode: PermissionMode; label: string; short: string; hint: string }[] = [
  { mode: 'default', label: 'Demander avant d’agir', short: 'Demander', hint: 'Confirmation pour chaque modification et commande' },
  { mode: 'acceptEdits', label: 'Accepter les modifications', short: 'Modifs auto', hint: 'Fichiers modifiés sans confirmation, commandes confirmées' },
  { mode: 'plan', label: 'Mode plan', short: 'Plan', hint: 'Lecture seule : explore puis propose un plan' },
  { mode: 'bypass', label: 'Sans confirmation', short: 'Autonome', hint: 'Tout est exécuté sans demander — à vos risques' },
];

export interface PaletteModel {
  providerId: string;
  providerName: string;
  modelId: string;
  label: string;
}

export interface PaletteActions {
  newThread(): void;
  openFolder(): void;
  openDemo(): void;
  routerView(): void;
  settings(tab?: string): void;
  toggleSidebar(): void;
  /** On the active Thread (or a new one): a command with an argument goes to the draft, else it is sent. */
  command(name: string, takesArgument: boolean): void;
  setMode(mode: PermissionMode): void;
  setModel(model: PaletteModel | null): void;
  switchWorkspace(projectId: string): void;
  openThread(threadId: string): void;
}

export interface PaletteContext {
  query: string;
  chat: Pick<ChatState, 'summaries' | 'projects' | 'activeThreadId'>;
  models: readonly PaletteModel[];
  modifier: string;
  /** Whether the demo project is offered (browser preview, not already open). */
  demo: boolean;
  now: number;
  t: Translate;
  actions: PaletteActions;
}

export function paletteItems(ctx: PaletteContext): PaletteItem[] {
  const { t, actions: a, modifier } = ctx;
  const items: PaletteItem[] = [];
  const g = { actions: t('Actions'), commands: t('Commandes'), modes: t('Mode de permission'), models: t('Modèle de la conversation'), projects: t('Projets'), threads: t('Conversations') };
  const action = (id: string, label: string, match: string, run: () => void, shortcut?: string) =>
    items.push({ id, group: g.actions, label, match: `${label} ${match}`, run, shortcut });
  action('new', t('Nouvelle conversation'), 'nouvelle conversation', a.newThread, `${modifier} N`);
  action('folder', t('Ouvrir un dossier…'), 'ouvrir un dossier projet', a.openFolder);
  if (ctx.demo) action('demo', t('Ouvrir le projet de démo'), 'projet de démo exemple', a.openDemo);
  action('router', t('Routeur d’API'), 'routeur api quotas', a.routerView);
  action('keys', t('Fournisseurs & clés API'), 'clés api fournisseurs', () => a.settings('providers'));
  action('settings', t('Paramètres'), 'paramètres', () => a.settings(), `${modifier} ,`);
  action('sidebar', t('Afficher / masquer la barre latérale'), 'barre latérale', a.toggleSidebar, `${modifier} B`);

  if (ctx.query.trim()) {
    for (const c of SLASH_COMMANDS) {
      const description = t(c.description);
      items.push({ id: `cmd:${c.name}`, group: g.commands, label: `/${c.name}`, hint: description, match: `/${c.name} ${description}`, run: () => a.command(c.name, c.argHint !== undefined) });
    }
  }
  if (ctx.chat.activeThreadId) {
    for (const m of PERMISSION_MODES) {
      items.push({ id: `mode:${m.mode}`, group: g.modes, label: t(m.label), hint: t(m.hint), match: `mode ${t(m.label)} ${t(m.short)}`, run: () => a.setMode(m.mode) });
    }
    items.push({ id: 'model:auto', group: g.models, label: t('Automatique (routeur)'), match: 'modèle automatique routeur', run: () => a.setModel(null) });
    for (const m of ctx.models) {
      items.push({
        id: `model:${m.providerId}/${m.modelId}`,
        group: g.models,
        label: m.label,
        hint: m.providerName,
        match: `modèle ${m.label} ${m.providerName} ${m.modelId}`,
        run: () => a.setModel(m),
      });
    }
  }
  for (const p of Object.values(ctx.chat.projects)) {
    items.push({ id: `project:${p.id}`, group: g.projects, label: p.name, hint: p.closed ? t('Fermé · rouvrir') : p.root, match: `projet ${p.name}`, run: () => a.switchWorkspace(p.id) });
  }
  const threads = Object.values(ctx.chat.summaries)
    .sort((x, y) => y.updatedAt - x.updatedAt)
    .slice(0, ctx.query.trim() ? 200 : 8);
  for (const th of threads) {
    const title = shownTitle(th.title, ctx.t);
    items.push({
      id: `thread:${th.id}`,
      group: g.threads,
      label: title,
      hint: formatAgo(th.updatedAt, ctx.now),
      starred: th.starred,
      match: `${title} ${th.id}`,
      keywords: truncate(th.preview, 300),
      run: () => a.openThread(th.id),
    });
  }
  return items;
}
