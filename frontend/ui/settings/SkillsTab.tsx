// The skills the model may load with use_skill: each shown with its full text, so that a
// skill that arrived from elsewhere, or whose text changed, is read before it is turned on.
import { ChevronDown, ChevronRight, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useStore } from 'zustand';
import type { Skill } from '../../agent/skills';
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { IconButton } from '../kit/IconButton';
import { Toggle } from '../kit/Toggle';
import { TabHeading } from './TabHeading';

function SkillRow({ skill }: { skill: Skill }) {
  const t = useTranslate();
  const { skills } = useServices();
  // A skill that is off starts open: its text is what the user must read before turning it on.
  const [open, setOpen] = useState(!skill.enabled);
  return (
    <li className="skill-row" data-testid="skill-row" data-skill={skill.name}>
      <div className="skill-head">
        <button type="button" className="skill-title" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
          <span className="skill-name">{skill.name}</span>
          <span className="skill-description">{skill.description}</span>
        </button>
        {!skill.enabled && <span className="skill-review">{t('À relire avant activation')}</span>}
        <Toggle checked={skill.enabled} label={t('Activer « {name} »', { name: skill.name })} onChange={() => skills.getState().toggle(skill.id)} testId="skill-toggle" />
        <IconButton label={t('Supprimer « {name} »', { name: skill.name })} onClick={() => skills.getState().remove(skill.id)} data-testid="skill-remove">
          <Trash2 size={16} />
        </IconButton>
      </div>
      {open && <pre className="skill-content" data-testid="skill-content">{skill.content}</pre>}
    </li>
  );
}

function NewSkill({ onDone }: { onDone(): void }) {
  const t = useTranslate();
  const { skills } = useServices();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [content, setContent] = useState('');
  const valid = /^[a-z0-9][a-z0-9_-]*$/i.test(name.trim()) && description.trim() !== '' && content.trim() !== '';
  return (
    <form
      className="form-card"
      onSubmit={(e) => {
        e.preventDefault();
        if (!valid) return;
        skills.getState().upsertLocal({ name: name.trim(), description: description.trim(), content: content.trim() });
        onDone();
      }}
    >
      <label className="field">
        <span className="field-label">{t('Nom')}</span>
        <input className="text-field mono" value={name} onChange={(e) => setName(e.target.value)} placeholder="revue-securite" data-testid="skill-name" />
        <span className="field-hint">{t('Lettres, chiffres, tirets : le nom que le modèle utilise.')}</span>
      </label>
      <label className="field">
        <span className="field-label">{t('Description')}</span>
        <input className="text-field" value={description} onChange={(e) => setDescription(e.target.value)} data-testid="skill-description" />
      </label>
      <label className="field">
        <span className="field-label">{t('Instructions')}</span>
        <textarea className="text-area mono" rows={6} value={content} onChange={(e) => setContent(e.target.value)} data-testid="skill-text" />
      </label>
      <div className="form-actions">
        <button type="button" className="button ghost" onClick={onDone}>
          {t('Annuler')}
        </button>
        <button type="submit" className="button primary" disabled={!valid} data-testid="skill-save">
          {t('Enregistrer')}
        </button>
      </div>
    </form>
  );
}

export function SkillsTab() {
  const t = useTranslate();
  const { skills } = useServices();
  const installed = useStore(skills, (s) => s.installed);
  const [adding, setAdding] = useState(false);
  return (
    <>
      <TabHeading
        title={t('Compétences')}
        description={t('Des instructions d’expert que le modèle charge quand la tâche s’y prête. Une compétence venue d’ailleurs, ou dont le texte a changé, reste désactivée tant que vous ne l’avez pas relue et activée.')}
      />
      {adding ? (
        <NewSkill onDone={() => setAdding(false)} />
      ) : (
        <button type="button" className="button add-button" onClick={() => setAdding(true)} data-testid="skill-add">
          {t('Nouvelle compétence')}
        </button>
      )}
      {installed.length === 0 ? (
        <p className="empty-note">{t('Aucune compétence.')}</p>
      ) : (
        <ul className="skill-list">
          {installed.map((skill) => (
            <SkillRow key={skill.id} skill={skill} />
          ))}
        </ul>
      )}
    </>
  );
}
