import * as RadixDialog from '@radix-ui/react-dialog';
import { ChevronRight, Compass, KeyRound, WifiOff } from 'lucide-react';
import { m } from 'motion/react';
import { useState, type ReactNode } from 'react';
import { useServices, useSettingsValue } from '../../../app/ServicesProvider';
import { LANGUAGES } from '../../../i18n/translate';
import { useTranslate } from '../../../i18n/useTranslate';
import { builtinProvider } from '../../../models/catalog';
import { errorText } from '../../../platform/utils';
import type { Language } from '../../../stores/settingsTypes';
import { safeOpen } from '../../kit/safeOpen';
import { LocalModelsPanel } from '../../local/LocalModelsPanel';
import { MascotFigure } from '../../shell/MascotFigure';
import { finishFields, onboardingSteps, ONBOARDING_PROVIDERS, type OnboardingStep } from './steps';

type View = OnboardingStep | 'ollama';

function Choice({ title, subtitle, icon, onClick, testId }: { title: ReactNode; subtitle?: ReactNode; icon?: ReactNode; onClick(): void; testId?: string }) {
  return (
    <button type="button" className="choice" onClick={onClick} data-testid={testId}>
      {icon && <span className="choice-icon">{icon}</span>}
      <span className="choice-text">
        <span className="choice-title">{title}</span>
        {subtitle && <span className="choice-sub">{subtitle}</span>}
      </span>
      <ChevronRight size={16} className="choice-arrow" aria-hidden="true" />
    </button>
  );
}

export function Onboarding() {
  const t = useTranslate();
  const { settings, layout, platform, router } = useServices();
  const onboarded = useSettingsValue((s) => s.onboarded);
  const language = useSettingsValue((s) => s.language);
  const [steps] = useState(() => onboardingSteps(onboarded, language));
  const [view, setView] = useState<View>(steps[0]!);
  const [direction, setDirection] = useState(1);
  const [provider, setProvider] = useState('gemini');
  const [firstName, setFirstName] = useState('');
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [chosen, setChosen] = useState<Language | null>(language);

  const stepIndex = steps.indexOf(view === 'ollama' ? 'provider' : view);
  const go = (next: View) => {
    const to = steps.indexOf(next === 'ollama' ? 'provider' : next);
    setDirection(to >= stepIndex ? 1 : -1);
    setError('');
    setView(next);
  };
  const finish = () => settings.getState().set(finishFields(chosen, firstName));
  const onlyLanguage = steps.length === 1;
  const spec = builtinProvider(provider);
  const providerName = spec?.name ?? provider;

  const chooseLanguage = (id: Language) => {
    setChosen(id);
    settings.getState().set({ language: id });
    if (!onlyLanguage) go('welcome');
  };

  const submitKey = async () => {
    if (!key.trim() || busy || !spec) return;
    setBusy(true);
    setError('');
    try {
      await settings.getState().addKey(provider, key);
      const result = await router.testKey(spec, key.trim());
      if (result.ok) {
        layout.getState().toast(t('{provider} connecté — {msg}', { provider: providerName, msg: result.message }), 'ok');
        go('done');
      } else {
        setError(t('Clé enregistrée, mais le test a échoué : {msg}', { msg: result.message }));
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const body = (): ReactNode => {
    switch (view) {
      case 'language':
        return (
          <>
            <MascotFigure size={96} />
            <h2 className="onb-title">Choose your language</h2>
            <p className="onb-sub">Choisissez votre langue · Sprache wählen</p>
            <div className="choices">
              {LANGUAGES.map((l) => (
                <Choice
                  key={l.id}
                  testId={`language-${l.id}`}
                  icon={<span className="lang-id">{l.id.toUpperCase()}</span>}
                  title={l.native}
                  subtitle={l.id === 'en' ? 'Default' : l.english}
                  onClick={() => chooseLanguage(l.id)}
                />
              ))}
            </div>
          </>
        );
      case 'welcome':
        return (
          <>
            <MascotFigure size={96} mood="happy" />
            <h2 className="onb-title">{t('Bienvenue sur Skerrow')}</h2>
            <p className="onb-sub">{t('Votre agent IA local et gratuit. Comment voulez-vous démarrer ?')}</p>
            <input className="text-field" aria-label={t('Votre prénom (optionnel)')} placeholder={t('Votre prénom (optionnel)')} value={firstName} onChange={(e) => setFirstName(e.target.value)} />
            <div className="choices">
              <Choice icon={<KeyRound size={16} />} title={t('Fournisseur gratuit')} subtitle={t('Gemini, Groq, OpenRouter… en 30 secondes')} onClick={() => go('provider')} testId="onb-provider" />
              <Choice icon={<WifiOff size={16} />} title={t('100 % hors ligne avec Ollama')} subtitle={t('Installation guidée et modèles adaptés à votre PC')} onClick={() => go('ollama')} testId="onb-ollama" />
              <Choice icon={<Compass size={16} />} title={t('Explorer d’abord')} subtitle={t('Configurer plus tard')} onClick={finish} testId="onb-explore" />
            </div>
          </>
        );
      case 'provider':
        return (
          <>
            <h2 className="onb-title">{t('Choisissez un fournisseur')}</h2>
            <p className="onb-sub">{t('Vous pourrez en ajouter d’autres : le routeur bascule entre eux automatiquement.')}</p>
            <div className="choices">
              {ONBOARDING_PROVIDERS.map((p) => (
                <Choice
                  key={p.id}
                  title={builtinProvider(p.id)?.name ?? p.id}
                  subtitle={t(p.subtitle)}
                  onClick={() => {
                    setProvider(p.id);
                    setKey('');
                    go('key');
                  }}
                />
              ))}
            </div>
          </>
        );
      case 'key':
        return (
          <>
            <h2 className="onb-title">{t('Clé {provider}', { provider: providerName })}</h2>
            <p className="onb-sub">
              {platform.secrets.secure
                ? t('Stockée chiffrée dans le trousseau de votre système, jamais envoyée ailleurs.')
                : platform.secrets.keep?.enabled()
                  ? t('Aperçu navigateur : gardée chiffrée dans ce navigateur, jamais envoyée ailleurs.')
                  : t('Aperçu navigateur : gardée en mémoire jusqu’au rechargement de la page. Pour la garder chiffrée dans ce navigateur : Paramètres › Fournisseurs & clés.')}
            </p>
            {spec?.keyUrl && (
              <Choice
                icon={<KeyRound size={16} />}
                title={t('Obtenir une clé gratuite')}
                subtitle={spec.keyUrl.replace(/^[a-z]+:\/\//i, '')}
                onClick={() => safeOpen((u) => platform.openExternal(u), spec.keyUrl!)}
              />
            )}
            <form
              className="key-form"
              onSubmit={(e) => {
                e.preventDefault();
                void submitKey();
              }}
            >
              <input type="password" className="text-field" aria-label={t('Collez votre clé ici')} placeholder={t('Collez votre clé ici')} value={key} onChange={(e) => setKey(e.target.value)} autoComplete="off" />
              {error && <p className="error-text" role="alert">{error}</p>}
              <button type="submit" className="button primary" disabled={!key.trim() || busy}>
                {t('Connecter {provider}', { provider: providerName })}
              </button>
            </form>
          </>
        );
      case 'done':
        return (
          <>
            <MascotFigure size={96} mood="happy" />
            <h2 className="onb-title">{t('Tout est prêt')}</h2>
            <p className="onb-sub">{t('Ouvrez un dossier pour que Skerrow travaille sur votre code, ou posez simplement une question.')}</p>
            <button type="button" className="button primary wide" onClick={finish} data-testid="onb-start">
              {t('Commencer')}
            </button>
          </>
        );
      case 'ollama':
        return (
          <>
            <h2 className="onb-title">{t('Mode 100 % hors ligne')}</h2>
            <p className="onb-sub">{t('Les modèles tournent sur votre PC. Rien ne sort de votre machine.')}</p>
            <LocalModelsPanel variant="onboarding" onFinish={finish} />
            <button type="button" className="button ghost" onClick={() => go('welcome')} data-testid="onb-back">
              {t('Retour')}
            </button>
          </>
        );
    }
  };

  const title = view === 'language' ? 'Choose your language' : view === 'ollama' ? t('Mode hors ligne') : t('Bienvenue sur Skerrow');
  return (
    <RadixDialog.Root
      open
      onOpenChange={(open) => {
        if (open) return;
        if (onlyLanguage) settings.getState().set({ language: 'en' });
        else finish();
      }}
    >
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-backdrop" />
        <RadixDialog.Content className={`dialog onboarding${view === 'ollama' ? ' onboarding-local' : ''}`} data-testid="onboarding" aria-describedby={undefined}>
          <RadixDialog.Title className="visually-hidden">{title}</RadixDialog.Title>
          {steps.length > 1 && (
            <div className="dots" aria-hidden="true">
              {steps.map((s, i) => (
                <span key={s} className={`dot${i === stepIndex ? ' on' : ''}`} />
              ))}
            </div>
          )}
          {/* Keyed by step: a later step slides in from the right, an earlier one from the left. */}
          <m.div
            key={view}
            className="onb-step"
            data-step={view}
            initial={{ opacity: 0, x: 24 * direction }}
            animate={{ opacity: 1, x: 0, transition: { duration: 0.22, ease: [0.32, 0.72, 0, 1] } }}
          >
            {body()}
          </m.div>
          {view !== 'language' && view !== 'ollama' && (
            <div className="onb-footer">
              <button type="button" className="button ghost" disabled={stepIndex <= 0} onClick={() => go(steps[stepIndex - 1]!)}>
                {t('Retour')}
              </button>
              <button type="button" className="button ghost" onClick={finish} data-testid="onb-skip">
                {t('Passer')}
              </button>
            </div>
          )}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
