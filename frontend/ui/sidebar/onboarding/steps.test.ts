import { describe, expect, it } from 'vitest';
import { finishFields, needsOnboarding, onboardingSteps } from './steps';

describe('onboarding steps', () => {
  it.each([
    [true, null, ['language']],
    [false, 'fr', ['welcome', 'provider', 'key', 'done']],
    [true, 'de', ['welcome', 'provider', 'key', 'done']],
    [false, null, ['language', 'welcome', 'provider', 'key', 'done']],
  ] as const)('onboarded %s, language %s', (onboarded, language, steps) => {
    expect(onboardingSteps(onboarded, language)).toEqual(steps);
  });

  it.each([
    [false, 'fr', true],
    [true, null, true],
    [false, null, true],
    [true, 'en', false],
  ] as const)('shown when onboarded %s, language %s: %s', (onboarded, language, shown) => {
    expect(needsOnboarding(onboarded, language)).toBe(shown);
  });

  it.each([
    [null, '', { onboarded: true, language: 'en' }],
    ['de', '  Zoé ', { onboarded: true, language: 'de', userName: 'Zoé' }],
    ['fr', '   ', { onboarded: true, language: 'fr' }],
  ] as const)('finishing with %s and %j', (language, name, fields) => {
    expect(finishFields(language, name)).toEqual(fields);
  });
});
