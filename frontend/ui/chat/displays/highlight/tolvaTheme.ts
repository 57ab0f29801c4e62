// The one dark theme of highlighted code.
import type { ThemeRegistration } from 'shiki/core';

export const TOLVA_THEME: ThemeRegistration = {
  name: 'tolva',
  type: 'dark',
  colors: { 'editor.background': '#00000000', 'editor.foreground': '#d6d6da' },
  fg: '#d6d6da',
  bg: '#00000000',
  settings: [
    { settings: { foreground: '#d6d6da', background: '#00000000' } },
    { scope: ['comment', 'punctuation.definition.comment'], settings: { foreground: '#64646c', fontStyle: 'italic' } },
    { scope: ['keyword', 'storage', 'storage.type', 'keyword.control', 'keyword.operator.new'], settings: { foreground: '#c8a2e0' } },
    { scope: ['string', 'string.quoted', 'string.template', 'markup.inline.raw'], settings: { foreground: '#a8cc8c' } },
    { scope: ['constant.numeric', 'constant.language', 'constant.character', 'support.constant'], settings: { foreground: '#e8b37a' } },
    { scope: ['entity.name.function', 'support.function', 'meta.function-call entity.name.function'], settings: { foreground: '#8fb8f0' } },
    {
      scope: ['entity.name.type', 'entity.name.class', 'support.type', 'support.class', 'entity.other.inherited-class'],
      settings: { foreground: '#e6cf8a' },
    },
    { scope: ['variable.parameter'], settings: { foreground: '#e4e4e8' } },
    { scope: ['variable.other.property', 'meta.object-literal.key', 'support.type.property-name'], settings: { foreground: '#b6c7d9' } },
    { scope: ['entity.name.tag', 'punctuation.definition.tag'], settings: { foreground: '#e88f8f' } },
    { scope: ['entity.other.attribute-name'], settings: { foreground: '#e8b37a' } },
    { scope: ['punctuation', 'meta.brace', 'keyword.operator'], settings: { foreground: '#8c8c94' } },
    { scope: ['markup.heading', 'entity.name.section'], settings: { foreground: '#ececee', fontStyle: 'bold' } },
    { scope: ['markup.inserted'], settings: { foreground: '#8fdcae' } },
    { scope: ['markup.deleted'], settings: { foreground: '#f0a0a1' } },
  ],
};
