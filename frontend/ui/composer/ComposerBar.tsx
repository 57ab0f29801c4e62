import * as Dropdown from '@radix-ui/react-dropdown-menu';
import { ArrowUp, Brain, Check, FileUp, Hand, Map as MapIcon, Monitor, Paperclip, PencilLine, ShieldOff, SlidersHorizontal, Square, SquareDashedMousePointer, X } from 'lucide-react';
import type { ReactNode } from 'react';
import type { PermissionMode, ResponseStyle, ThreadSettings } from '../../agent/types';
import { useTranslate } from '../../i18n/useTranslate';
import { modifierLabel } from '../../platform/utils';
import { ContextMeter } from '../chat/ContextMeter';
import { Menu, type MenuEntry } from '../kit/Menu';
import { PERMISSION_MODES } from '../sidebar/palette/entries';
import { STYLES } from './suggestions';

const MODE_ICON: Record<PermissionMode, ReactNode> = {
  default: <Hand size={16} aria-hidden="true" />,
  acceptEdits: <PencilLine size={16} aria-hidden="true" />,
  plan: <MapIcon size={16} aria-hidden="true" />,
  bypass: <ShieldOff size={16} aria-hidden="true" />,
};

interface Props {
  threadId: string;
  settings: ThreadSettings;
  running: boolean;
  canSend: boolean;
  sendOnEnter: boolean;
  capture: { screen: boolean; pick: boolean; desktop: boolean };
  onPatch(patch: Partial<ThreadSettings>): void;
  onChooseFiles(): void;
  onCapture(pick: boolean): void;
  onSend(): void;
  onStop(): void;
}

/** Under the text box: attach, options, permission mode, model, context, send or stop. */
export function ComposerBar(p: Props) {
  const t = useTranslate();
  const { settings } = p;
  const attach: MenuEntry[] = [
    { label: t('Fichiers'), hint: t('Images, PDF, Word, Excel, PowerPoint, code, archives…'), icon: <FileUp size={16} aria-hidden="true" />, testId: 'attach-files', onSelect: p.onChooseFiles },
  ];
  if (p.capture.screen) {
    attach.push({
      label: t('Capture de l’écran'),
      hint: p.capture.desktop ? t('Skerrow se masque le temps de la capture') : t('Choisissez l’écran à partager'),
      icon: <Monitor size={16} aria-hidden="true" />,
      testId: 'attach-capture',
      onSelect: () => p.onCapture(false),
    });
    if (p.capture.desktop && p.capture.pick) {
      attach.push({
        label: t('Choisir une fenêtre…'),
        hint: t('Une fenêtre, un onglet ou un autre écran'),
        icon: <SquareDashedMousePointer size={16} aria-hidden="true" />,
        testId: 'attach-pick',
        onSelect: () => p.onCapture(true),
      });
    }
  }
  const current = PERMISSION_MODES.find((m) => m.mode === settings.mode) ?? PERMISSION_MODES[0]!;
  const modes: MenuEntry[] = PERMISSION_MODES.map(({ mode, label, hint }) => ({
    label: t(label),
    hint: t(hint),
    current: mode === settings.mode,
    icon: mode === settings.mode ? <Check size={16} aria-hidden="true" /> : MODE_ICON[mode],
    testId: `mode-${mode}`,
    onSelect: () => p.onPatch({ mode }),
  }));
  const style = STYLES.find(([id]) => id === settings.style);
  const sendShortcut = p.sendOnEnter ? t('Entrée') : `${modifierLabel} ${t('Entrée')}`;

  return (
    <div className="composer-bar">
      <div className="composer-bar-left">
        <Menu
          title={t('Joindre')}
          entries={attach}
          trigger={
            <button type="button" className="bar-button icon" aria-label={t('Joindre')} title={t('Joindre')} data-testid="composer-attach">
              <Paperclip size={16} aria-hidden="true" />
            </button>
          }
        />
        <Dropdown.Root modal={false}>
          <Dropdown.Trigger asChild>
            <button type="button" className="bar-button icon" aria-label={t('Réglages')} title={t('Réglages')} data-testid="composer-options">
              <SlidersHorizontal size={16} aria-hidden="true" />
            </button>
          </Dropdown.Trigger>
          <Dropdown.Portal>
            <Dropdown.Content className="menu composer-options" align="start" sideOffset={4} collisionPadding={8}>
              <Dropdown.CheckboxItem className="menu-item switch-item" checked={settings.thinking} onSelect={(e) => e.preventDefault()} onCheckedChange={(v) => p.onPatch({ thinking: v })} data-testid="option-thinking">
                <span className="menu-text">
                  <span className="menu-label">{t('Réflexion étendue')}</span>
                  <span className="menu-hint">{t('Raisonnement visible pas à pas avant la réponse')}</span>
                </span>
                <span className="switch" data-on={settings.thinking} aria-hidden="true" />
              </Dropdown.CheckboxItem>
              <Dropdown.CheckboxItem className="menu-item switch-item" checked={settings.webSearch} onSelect={(e) => e.preventDefault()} onCheckedChange={(v) => p.onPatch({ webSearch: v })} data-testid="option-websearch">
                <span className="menu-text">
                  <span className="menu-label">{t('Recherche web')}</span>
                  <span className="menu-hint">{t('Recherche et lecture de pages gratuites')}</span>
                </span>
                <span className="switch" data-on={settings.webSearch} aria-hidden="true" />
              </Dropdown.CheckboxItem>
              <Dropdown.Separator className="menu-separator" />
              <Dropdown.Label className="menu-title">{t('Style de réponse')}</Dropdown.Label>
              <Dropdown.RadioGroup className="segmented" value={settings.style} onValueChange={(v) => p.onPatch({ style: v as ResponseStyle })}>
                {STYLES.map(([id, label]) => (
                  <Dropdown.RadioItem key={id} value={id} className="segment" onSelect={(e) => e.preventDefault()} data-testid={`style-${id}`}>
                    {t(label)}
                  </Dropdown.RadioItem>
                ))}
              </Dropdown.RadioGroup>
            </Dropdown.Content>
          </Dropdown.Portal>
        </Dropdown.Root>
        {settings.thinking && (
          <span className="option-chip" data-testid="chip-thinking">
            <Brain size={14} aria-hidden="true" />
            {t('Réflexion')}
            <button type="button" aria-label={t('Retirer {name}', { name: t('Réflexion') })} onClick={() => p.onPatch({ thinking: false })}>
              <X size={12} aria-hidden="true" />
            </button>
          </span>
        )}
        {style && style[0] !== 'normal' && (
          <span className="option-chip" data-testid="chip-style">
            {t(style[1])}
            <button type="button" aria-label={t('Retirer {name}', { name: t(style[1]) })} onClick={() => p.onPatch({ style: 'normal' })}>
              <X size={12} aria-hidden="true" />
            </button>
          </span>
        )}
        <Menu
          title={t('Permissions de l’agent')}
          entries={modes}
          trigger={
            <button
              type="button"
              className={`bar-button mode mode-${settings.mode}`}
              aria-label={`${t('Mode de permission')} : ${t(current.label)}`}
              title={`${t('Mode de permission')} (⇧Tab)`}
              data-testid="composer-mode"
              data-mode={settings.mode}
            >
              {MODE_ICON[settings.mode]}
              <span>{t(current.short)}</span>
            </button>
          }
        />
      </div>
      <div className="composer-bar-right">
        <ContextMeter threadId={p.threadId} />
        {p.running ? (
          <button type="button" className="send-button stop" aria-label={t('Arrêter (Échap)')} title={t('Arrêter (Échap)')} onClick={p.onStop} data-testid="composer-stop">
            <Square size={14} aria-hidden="true" fill="currentColor" />
          </button>
        ) : (
          <button
            type="button"
            className="send-button"
            aria-label={t('Envoyer')}
            title={t('Envoyer ({shortcut})', { shortcut: sendShortcut })}
            disabled={!p.canSend}
            onClick={p.onSend}
            data-testid="composer-send"
          >
            <ArrowUp size={16} aria-hidden="true" />
          </button>
        )}
      </div>
    </div>
  );
}
