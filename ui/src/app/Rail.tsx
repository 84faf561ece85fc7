import { useMemo } from 'react';
import { useClientState } from '../store/react';
import { conversationsWithUnread, totalUnread } from '../store/selectors';
import { SECTIONS, drawDecorativeNumbers, railTitle, type Section, type SectionView } from './sections';

export interface RailProps {
  section: SectionView;
  onSelect: (view: SectionView) => void;
}

/** The navigation rail: the logo, the top group of sections, a gap, the bottom group. */
export function Rail({ section, onSelect }: RailProps) {
  const unread = useClientState(totalUnread);
  const unreadConversations = useClientState(conversationsWithUnread);
  // Drawn again whenever the unread total changes, as the rail's items are rebuilt then.
  const decorative = useMemo(() => drawDecorativeNumbers(), [unread]); // eslint-disable-line react-hooks/exhaustive-deps

  const badgeOf = (entry: Section): { value: number; decorative: boolean } | null => {
    if (entry.badge === 'total-unread') return unread > 0 ? { value: unread, decorative: false } : null;
    if (entry.badge === 'unread-conversations') {
      return unreadConversations > 0 ? { value: unreadConversations, decorative: false } : null;
    }
    if (entry.badge === 'decorative') return { value: decorative.get(entry.view) ?? 1, decorative: true };
    return null;
  };

  const button = (entry: Section) => {
    const title = railTitle(entry);
    const badge = badgeOf(entry);
    const Icon = entry.icon;
    const classes = ['rail__item'];
    if (entry.divider) classes.push(`rail__item--divider-${entry.divider}`);
    return (
      <li key={entry.view} className={classes.join(' ')}>
        <button
          type="button"
          className={entry.view === section ? 'rail__button rail__button--selected' : 'rail__button'}
          aria-label={title}
          title={title}
          aria-current={entry.view === section ? 'true' : undefined}
          onClick={() => {
            onSelect(entry.view);
          }}
        >
          <Icon size={20} strokeWidth={1.75} aria-hidden="true" />
          {entry.comingSoon ? <span className="rail__dot" aria-hidden="true" /> : null}
          {badge ? (
            <span
              className={badge.decorative ? 'rail__badge rail__badge--decorative' : 'rail__badge'}
              data-testid={badge.decorative ? undefined : 'rail-badge'}
              aria-hidden={badge.decorative ? 'true' : undefined}
            >
              {badge.value}
            </span>
          ) : null}
        </button>
      </li>
    );
  };

  return (
    <nav className="rail" aria-label="Sections">
      <div className="rail__logo">
        <img src="/veltra.svg" alt="" width={26} height={26} />
      </div>
      <ul className="rail__group">{SECTIONS.filter((entry) => entry.group === 'top').map(button)}</ul>
      <div className="rail__gap" />
      <ul className="rail__group">{SECTIONS.filter((entry) => entry.group === 'bottom').map(button)}</ul>
    </nav>
  );
}
