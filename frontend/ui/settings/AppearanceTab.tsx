// The mascot and the accent colour it gives the whole interface.
import { Check } from 'lucide-react';
import { useState } from 'react';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import {
  MASCOT_PALETTE,
  colorLabel,
  defaultAppearance,
  type MascotGlasses,
  type MascotHat,
  type MascotType,
} from '../../stores/appearance';
import { MascotFigure } from '../shell/MascotFigure';
import { TabHeading } from './TabHeading';

export const SHAPE_LABELS: readonly { id: MascotType; label: string }[] = [
  { id: 'square', label: 'Carré' },
  { id: 'blob', label: 'Blob' },
  { id: 'circle', label: 'Rond' },
  { id: 'pill', label: 'Pilule' },
  { id: 'drop', label: 'Goutte' },
  { id: 'cloud', label: 'Nuage' },
  { id: 'ghost', label: 'Fantôme' },
  { id: 'cat', label: 'Chat' },
  { id: 'star', label: 'Étoile' },
  { id: 'flower', label: 'Fleur' },
  { id: 'clover', label: 'Trèfle' },
  { id: 'hexagon', label: 'Hexagone' },
  { id: 'triangle', label: 'Triangle' },
  { id: 'pebble', label: 'Galet' },
  { id: 'puddle', label: 'Flaque' },
  { id: 'droid', label: 'Droïde' },
  { id: 'mech', label: 'Méca' },
  { id: 'alien', label: 'Alien' },
];

export const HAT_LABELS: readonly { id: MascotHat; label: string }[] = [
  { id: 'none', label: 'Aucun' },
  { id: 'beret', label: 'Béret' },
  { id: 'beanie', label: 'Bonnet' },
  { id: 'party', label: 'Fête' },
  { id: 'crown', label: 'Couronne' },
];

export const GLASSES_LABELS: readonly { id: MascotGlasses; label: string }[] = [
  { id: 'none', label: 'Aucunes' },
  { id: 'round', label: 'Rondes' },
  { id: 'square', label: 'Carrées' },
  { id: 'shades', label: 'Solaires' },
];

export function AppearanceTab() {
  const t = useTranslate();
  const { settings } = useServices();
  const appearance = useSettingsValue((s) => s.appearance);
  const set = settings.getState().setAppearance;
  const color = appearance.mascotColor.toLowerCase();
  const inPalette = MASCOT_PALETTE.some((p) => p.color === color);
  const shapeLabel = SHAPE_LABELS.find((s) => s.id === appearance.mascotType)?.label ?? appearance.mascotType;

  return (
    <>
      <TabHeading
        title={t('Personnalisation')}
        description={t('Choisissez la mascotte qui vous accompagne. Sa couleur devient la couleur principale de toute l’application.')}
      />
      <div className="appearance-preview">
        {/* Keyed by the figure's look, so each change plays the happy animation again. */}
        <MascotFigure key={`${appearance.mascotType}:${appearance.mascotHat}:${appearance.mascotGlasses}`} size={112} mood="happy" />
        <div className="preview-text">
          <strong>Skerrow</strong>
          <span className="muted" data-testid="appearance-summary">
            {t(shapeLabel)} · {t(colorLabel(color))}
          </span>
          <div className="accent-samples">
            <span className="button primary">{t('Bouton principal')}</span>
            <span className="badge">{t('Badge')}</span>
            <span className="link-sample">{t('Lien')}</span>
          </div>
        </div>
      </div>

      <div className="field">
        <span className="field-label">{t('Couleur')}</span>
        <span className="field-hint">{t('Remplace le bleu partout : boutons, liens, sélection, halo des nouvelles conversations.')}</span>
        <div className="swatches">
          {MASCOT_PALETTE.map((p) => (
            <button
              key={p.color}
              type="button"
              className={`swatch${p.color === color ? ' selected' : ''}`}
              style={{ background: p.color }}
              title={t(p.label)}
              aria-label={t(p.label)}
              aria-pressed={p.color === color}
              onClick={() => set({ mascotColor: p.color })}
              data-testid={`swatch-${p.color.slice(1)}`}
            >
              {p.color === color && <Check size={14} aria-hidden="true" />}
            </button>
          ))}
          <label
            className={`swatch custom${inPalette ? ' rainbow' : ' selected'}`}
            style={inPalette ? undefined : { background: color }}
            title={t('Couleur personnalisée')}
          >
            {!inPalette && <Check size={14} aria-hidden="true" />}
            <input
              type="color"
              className="visually-hidden"
              aria-label={t('Couleur personnalisée')}
              value={color}
              onChange={(e) => set({ mascotColor: e.target.value.toLowerCase() })}
              data-testid="swatch-custom"
            />
          </label>
        </div>
      </div>

      <div className="field">
        <span className="field-label">{t('Forme')}</span>
        <div className="shape-grid">
          {SHAPE_LABELS.map((s) => (
            <ShapeTile key={s.id} shape={s.id} label={t(s.label)} selected={appearance.mascotType === s.id} onSelect={() => set({ mascotType: s.id })} />
          ))}
        </div>
      </div>

      <div className="field">
        <span className="field-label">{t('Accessoires')}</span>
        <div className="field-grid">
          <label className="field">
            <span className="field-hint">{t('Chapeau')}</span>
            <select className="select" value={appearance.mascotHat} onChange={(e) => set({ mascotHat: e.target.value as MascotHat })} data-testid="appearance-hat">
              {HAT_LABELS.map((h) => (
                <option key={h.id} value={h.id}>
                  {t(h.label)}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span className="field-hint">{t('Lunettes')}</span>
            <select className="select" value={appearance.mascotGlasses} onChange={(e) => set({ mascotGlasses: e.target.value as MascotGlasses })} data-testid="appearance-glasses">
              {GLASSES_LABELS.map((g) => (
                <option key={g.id} value={g.id}>
                  {t(g.label)}
                </option>
              ))}
            </select>
          </label>
        </div>
      </div>

      <button type="button" className="button" onClick={() => set(defaultAppearance())} data-testid="appearance-reset">
        {t('Revenir à l’apparence d’origine')}
      </button>
    </>
  );
}

/** One shape of the grid: drawn as itself without accessories, animated only under the pointer or focus. */
function ShapeTile({ shape, label, selected, onSelect }: { shape: MascotType; label: string; selected: boolean; onSelect(): void }) {
  const [live, setLive] = useState(false);
  return (
    <button
      type="button"
      className={`shape-card${selected ? ' selected' : ''}`}
      aria-pressed={selected}
      aria-label={label}
      onClick={onSelect}
      onPointerEnter={() => setLive(true)}
      onPointerLeave={() => setLive(false)}
      onFocus={() => setLive(true)}
      onBlur={() => setLive(false)}
      data-testid={`shape-${shape}`}
    >
      <MascotFigure size={46} look={{ mascotType: shape, mascotHat: 'none', mascotGlasses: 'none' }} paused={!live} autoSleep={false} label={label} />
      <span>{label}</span>
    </button>
  );
}
