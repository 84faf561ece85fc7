import { errorText } from '../../app/text';

/** What the composer's red pill says. */
export interface ErrorNotice {
  text: string;
  /** Set for the Russian fallback texts; the core's own texts are English. */
  lang?: 'ru';
}

/** The failure's own text, else the Russian fallback marked as such. */
export function failureNotice(reason: unknown, russianFallback: string): ErrorNotice {
  const own = errorText(reason, '');
  return own !== '' ? { text: own } : { text: russianFallback, lang: 'ru' };
}
