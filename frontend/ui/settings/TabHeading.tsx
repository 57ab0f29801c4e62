// The heading and description every settings tab starts with.
import type { ReactNode } from 'react';

export function TabHeading({ title, description, actions }: { title: string; description: string; actions?: ReactNode }) {
  return (
    <header className="tab-heading">
      <div className="tab-heading-text">
        <h2>{title}</h2>
        <p>{description}</p>
      </div>
      {actions}
    </header>
  );
}
