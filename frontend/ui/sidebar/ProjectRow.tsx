import { ChevronDown, ChevronRight, Ellipsis, Folder, SquarePen } from 'lucide-react';
import type { Project } from '../../agent/types';
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { IconButton } from '../kit/IconButton';
import { Menu } from '../kit/Menu';
import { InlineRename } from './InlineRename';
import { newConversationIn, projectColor } from './workspace';

export interface ProjectRowProps {
  project: Project;
  count: number;
  expanded: boolean;
  focused: boolean;
  editing: boolean;
  onToggle(): void;
  onEdit(editing: boolean): void;
  onFocusRow(): void;
}

export function ProjectRow({ project, count, expanded, focused, editing, onToggle, onEdit, onFocusRow }: ProjectRowProps) {
  const t = useTranslate();
  const services = useServices();
  const { chat } = services;
  const newHere = () => newConversationIn(services, project.id);
  return (
    <div
      role="treeitem"
      aria-expanded={expanded}
      aria-level={1}
      tabIndex={focused ? 0 : -1}
      className="row project-row"
      data-testid="project-row"
      title={project.root}
      onClick={onToggle}
      onFocus={onFocusRow}
      onKeyDown={(e) => {
        if (editing || e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || (e.key === 'ArrowRight' && !expanded) || (e.key === 'ArrowLeft' && expanded)) onToggle();
        else if (e.key === 'F2') onEdit(true);
        else return;
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <span className="row-icon">{expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}</span>
      <Folder size={16} className="project-folder" style={{ color: projectColor(project.id) }} aria-hidden="true" />
      {editing ? (
        <InlineRename
          initial={project.name}
          label={t('Renommer')}
          onDone={(name) => {
            if (name !== null) chat.getState().updateProject(project.id, { name });
            onEdit(false);
          }}
        />
      ) : (
        <span className="row-title">{project.name}</span>
      )}
      {!editing && <span className="row-count">{count}</span>}
      {!editing && (
        <span className="row-actions" onClick={(e) => e.stopPropagation()}>
          <IconButton label={t('Nouvelle conversation dans ce projet')} tabIndex={-1} onClick={newHere}>
            <SquarePen size={16} />
          </IconButton>
          <Menu
            align="end"
            trigger={
              <IconButton label={t('Options du projet')} tabIndex={-1}>
                <Ellipsis size={16} />
              </IconButton>
            }
            entries={[
              { label: t('Nouvelle conversation'), onSelect: newHere },
              { label: t('Renommer'), onSelect: () => setTimeout(() => onEdit(true), 0) },
              'separator',
              {
                label: t('Fermer le projet'),
                hint: t('Ses conversations reviennent si vous le rouvrez'),
                danger: true,
                onSelect: () => chat.getState().closeProject(project.id),
              },
            ]}
          />
        </span>
      )}
    </div>
  );
}
