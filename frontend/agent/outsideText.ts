// Text the app did not write itself (tool results, files, pages, attachments, MCP results) is
// data for the model. The prompt tells the model that <system-reminder> notes come from the app,
// so no outside text may carry that tag, nor close the attachment it is wrapped in.

const REMINDER_TAG = /<(\s*\/?\s*system-reminder)/gi;
const ATTACHMENT_CLOSE = /<(\s*\/\s*attachment)/gi;

export function neutralizeOutsideText(text: string): string {
  if (!text.includes('<')) return text;
  return text.replace(REMINDER_TAG, '&lt;$1').replace(ATTACHMENT_CLOSE, '&lt;$1');
}

/** An attachment name inside `name="…"`. */
export function attributeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}
