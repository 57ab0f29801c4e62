// Where the user writes, attaches and sends; one draft per Thread.
import { Sparkles } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { matchCommands } from '../../agent/commands';
import type { Attachment, ThreadSettings } from '../../agent/types';
import { useChat, useLayout, useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { errorText } from '../../platform/utils';
import { attachFiles } from './attach';
import { imageAttachment } from './attachments/processFile';
import { AttachmentList } from './AttachmentList';
import { ComposerBar } from './ComposerBar';
import { EMPTY_DRAFT } from './drafts';
import { useComposerKit } from './kit';
import { SuggestionList, type Suggestion } from './SuggestionList';
import { applyMention, captureName, commandQuery, isRefusal, keyIntent, mentionPattern, mentionQuery, nextMode, pasteAttaches } from './suggestions';
import './composer.css';

const MENTION_DELAY_MS = 90;
const MENTION_LIMIT = 8;

function useThreadRoot(threadId: string): string | null {
  return useChat((s) => {
    const projectId = s.threads[threadId]?.projectId ?? s.summaries[threadId]?.projectId;
    return projectId ? (s.projects[projectId]?.root ?? null) : null;
  });
}

/** Paths for the mention being typed, asked 90 ms after the last change; a stale answer is dropped. */
function useMentionFiles(root: string | null, query: string | null): string[] {
  const { platform } = useServices();
  const [found, setFound] = useState<{ query: string; paths: string[] } | null>(null);
  useEffect(() => {
    if (!root || query === null) return;
    let live = true;
    const timer = setTimeout(() => {
      platform.fs.glob(root, mentionPattern(query), MENTION_LIMIT).then(
        (paths) => live && setFound({ query, paths: paths.slice(0, MENTION_LIMIT) }),
        () => live && setFound({ query, paths: [] }),
      );
    }, MENTION_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [platform, root, query]);
  return found && found.query === query ? found.paths : [];
}

export function Composer({ threadId, variant = 'thread' }: { threadId: string; variant?: 'empty' | 'thread' }) {
  const t = useTranslate();
  const services = useServices();
  const { agent, chat, layout, platform, runs } = services;
  const kit = useComposerKit();
  const { drafts } = kit;
  const draft = useStore(drafts, (s) => s.drafts[threadId] ?? EMPTY_DRAFT);
  const running = useStore(runs, (s) => threadId in s.running);
  const settings = useChat((s) => s.threads[threadId]?.settings) as ThreadSettings | undefined;
  const root = useThreadRoot(threadId);
  const sendOnEnter = useSettingsValue((s) => s.sendOnEnter);
  const focusTick = useLayout((s) => s.composerFocusTick);
  const box = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const [caret, setCaret] = useState(0);
  const [highlight, setHighlight] = useState(0);
  const [filesClosedFor, setFilesClosedFor] = useState<string | null>(null);
  const [focused, setFocused] = useState(false);

  const { text, attachments, pending } = draft;
  // An image for a model that cannot see it reaches it as a placeholder: the chip says so first.
  const thread = chat.getState().threads[threadId];
  const imageModel = thread && attachments.some((a) => a.kind === 'image') ? agent.imageModel(thread) : null;
  const command = commandQuery(text);
  const mention = root && command === null ? mentionQuery(text, caret) : null;
  const mentionKey = mention ? `${mention.start}:${mention.query}` : null;
  const files = useMentionFiles(root, mention && mentionKey !== filesClosedFor ? mention.query : null);

  const list = useMemo((): { kind: 'commands' | 'files'; items: Suggestion[] } | null => {
    if (command !== null) {
      const items = matchCommands(command, Boolean(root)).map((c) => ({
        key: c.name,
        label: `/${c.name}`,
        hint: c.argHint ? t(c.argHint) : undefined,
        detail: t(c.description),
      }));
      return items.length ? { kind: 'commands', items } : null;
    }
    if (mention && files.length) return { kind: 'files', items: files.map((path) => ({ key: path, label: path })) };
    return null;
  }, [command, mention, files, root, t]);

  // The highlight goes back to the first entry whenever what is typed changes.
  const listKey = command !== null ? `/${command}` : mentionKey;
  useEffect(() => setHighlight(0), [listKey]);

  // Focus on a new Thread and on every request of the layout store, the caret at the end.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    setCaret(el.value.length);
  }, [threadId, focusTick]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, variant === 'empty' ? 260 : 300)}px`;
  }, [text, variant]);

  const setText = (value: string) => drafts.getState().setText(threadId, value);
  const patch = (p: Partial<ThreadSettings>) => chat.getState().setThreadSettings(threadId, p);

  const send = (value = text, files: Attachment[] = attachments) => {
    if (runs.getState().running[threadId] || (!value.trim() && files.length === 0)) return;
    drafts.getState().clear(threadId);
    void agent.send(threadId, value, files);
  };

  const addFiles = (list: File[]) => {
    if (list.length === 0) return;
    void attachFiles({ drafts, pipeline: kit.pipeline, toast: (m, tone) => layout.getState().toast(m, tone), t }, threadId, list);
  };

  const choose = (index: number) => {
    if (!list) return;
    const item = list.items[index];
    if (!item) return;
    if (list.kind === 'commands') {
      const cmd = matchCommands(command ?? '', Boolean(root)).find((c) => c.name === item.key);
      if (cmd?.argHint) setText(`/${cmd.name} `);
      else send(`/${item.key}`);
      return;
    }
    if (!mention) return;
    const next = applyMention(text, caret, mention.start, item.key);
    setText(next.text);
    setCaret(next.caret);
    requestAnimationFrame(() => box.current?.setSelectionRange(next.caret, next.caret));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const composing = e.nativeEvent.isComposing || e.keyCode === 229;
    if (list && !composing) {
      const n = list.items.length;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setHighlight((h) => (h + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
        return;
      }
      if ((e.key === 'Enter' && !e.shiftKey) || (e.key === 'Tab' && !e.shiftKey)) {
        e.preventDefault();
        choose(highlight);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        if (list.kind === 'commands') setText('');
        else setFilesClosedFor(mentionKey);
        return;
      }
    }
    const intent = keyIntent({ key: e.key, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, isComposing: composing }, sendOnEnter);
    if (intent === 'cycleMode' && settings) {
      e.preventDefault();
      patch({ mode: nextMode(settings.mode) });
    } else if (intent === 'send') {
      e.preventDefault();
      send();
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = Array.from(e.clipboardData.files);
    if (!pasteAttaches(pasted, e.clipboardData.getData('text/plain'))) return;
    e.preventDefault();
    addFiles(pasted);
  };

  const capture = async (pick: boolean) => {
    try {
      const shot = pick ? await platform.screen.pick() : await platform.screen.capture({ hideWindow: true });
      drafts.getState().addAttachments(threadId, [imageAttachment(captureName(new Date()), 'image/jpeg', shot.dataUrl)]);
      box.current?.focus();
    } catch (error) {
      const message = errorText(error);
      if (!isRefusal(message)) layout.getState().toast(t('Capture impossible : {message}', { message }), 'error');
    }
  };

  const placeholder = running
    ? t('Skerrow travaille… (Échap pour arrêter)')
    : root
      ? t('Demandez n’importe quoi… ( / commandes · @ fichiers )')
      : t('Demandez n’importe quoi…');

  return (
    <div className={`composer ${variant === 'empty' ? 'centered' : 'bottom'}`} data-testid="composer">
      {list && <SuggestionList kind={list.kind} items={list.items} highlight={highlight} onChoose={choose} onHighlight={setHighlight} />}
      <div className={`composer-box${focused ? ' focused' : ''}`} data-testid="composer-box">
        <AttachmentList
          attachments={attachments}
          pending={pending}
          blindModel={imageModel && !imageModel.vision ? imageModel.label : null}
          onRemove={(id) => drafts.getState().removeAttachment(threadId, id)}
          onRemovePending={(id) => drafts.getState().removePending(threadId, id)}
        />
        <div className="composer-input">
          <Sparkles size={16} className="composer-lead" aria-hidden="true" />
          <textarea
            ref={box}
            rows={1}
            value={text}
            placeholder={placeholder}
            aria-label={t('Message')}
            aria-autocomplete="list"
            aria-controls={list ? 'composer-suggestions' : undefined}
            aria-activedescendant={list ? `composer-suggestion-${highlight}` : undefined}
            data-testid="composer-input"
            onChange={(e) => {
              setText(e.target.value);
              setCaret(e.target.selectionStart);
            }}
            onSelect={(e) => setCaret(e.currentTarget.selectionStart)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            onFocus={() => setFocused(true)}
            onBlur={() => setFocused(false)}
          />
        </div>
        {settings && (
          <ComposerBar
            threadId={threadId}
            settings={settings}
            running={running}
            canSend={text.trim() !== '' || attachments.length > 0}
            sendOnEnter={sendOnEnter}
            capture={{ screen: platform.screen?.available ?? false, pick: platform.screen?.pickerAvailable ?? false, desktop: platform.kind === 'desktop' }}
            onPatch={patch}
            onChooseFiles={() => chooser.current?.click()}
            onCapture={(pick) => void capture(pick)}
            onSend={() => send()}
            onStop={() => agent.stop(threadId)}
          />
        )}
      </div>
      <input
        ref={chooser}
        type="file"
        multiple
        hidden
        data-testid="composer-file-input"
        onChange={(e) => {
          addFiles(Array.from(e.target.files ?? []));
          e.target.value = '';
        }}
      />
    </div>
  );
}
