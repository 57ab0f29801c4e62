import * as Dropdown from '@radix-ui/react-dropdown-menu';
import type { ReactNode } from 'react';

export interface MenuItem {
  label: string;
  hint?: string;
  danger?: boolean;
  current?: boolean;
  icon?: ReactNode;
  testId?: string;
  onSelect(): void;
}

export type MenuEntry = MenuItem | 'separator';

export interface MenuProps {
  trigger: ReactNode;
  title?: string;
  entries: MenuEntry[];
  align?: 'start' | 'end';
  onOpenChange?(open: boolean): void;
}

/** A drop-down menu: arrow keys move, Enter chooses, Escape closes and gives the focus back. */
export function Menu({ trigger, title, entries, align = 'start', onOpenChange }: MenuProps) {
  return (
    <Dropdown.Root modal={false} onOpenChange={onOpenChange}>
      <Dropdown.Trigger asChild>{trigger}</Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="menu" align={align} sideOffset={4} collisionPadding={8}>
          {title && <Dropdown.Label className="menu-title">{title}</Dropdown.Label>}
          {entries.map((entry, i) =>
            entry === 'separator' ? (
              <Dropdown.Separator key={`sep${i}`} className="menu-separator" />
            ) : (
              <Dropdown.Item
                key={entry.label + i}
                className={`menu-item${entry.danger ? ' danger' : ''}`}
                data-testid={entry.testId}
                data-current={entry.current ? 'true' : undefined}
                onSelect={entry.onSelect}
              >
                {entry.icon}
                <span className="menu-text">
                  <span className="menu-label">{entry.label}</span>
                  {entry.hint && <span className="menu-hint">{entry.hint}</span>}
                </span>
              </Dropdown.Item>
            ),
          )}
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}
