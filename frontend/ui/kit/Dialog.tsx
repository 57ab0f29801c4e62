import * as RadixDialog from '@radix-ui/react-dialog';
import type { ReactNode } from 'react';

export interface DialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: string;
  /** Shown to assistive technology only when false. */
  showTitle?: boolean;
  description?: ReactNode;
  className?: string;
  testId?: string;
  children: ReactNode;
}

/** A modal dialog: focus kept inside, given back on close, Escape and the backdrop close it. */
export function Dialog({ open, onOpenChange, title, showTitle = true, description, className, testId, children }: DialogProps) {
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-backdrop" />
        <RadixDialog.Content className={`dialog${className ? ` ${className}` : ''}`} data-testid={testId} aria-describedby={undefined}>
          <RadixDialog.Title className={showTitle ? 'dialog-title' : 'visually-hidden'}>{title}</RadixDialog.Title>
          {description && <RadixDialog.Description className="dialog-description">{description}</RadixDialog.Description>}
          {children}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

export const DialogClose = RadixDialog.Close;
