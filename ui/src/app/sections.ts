import {
  AlarmClock,
  Bot,
  BookUser,
  Calendar,
  Hash,
  Mail,
  MessageSquare,
  Search,
  Settings,
  SquarePen,
  StickyNote,
  UserPlus,
  type LucideIcon,
} from 'lucide-react';

export type SectionView =
  | 'messages'
  | 'rooms'
  | 'mail'
  | 'notes'
  | 'calendar'
  | 'reminders'
  | 'agentmail'
  | 'search'
  | 'contacts'
  | 'settings';

export type SectionBadge = 'total-unread' | 'unread-conversations' | 'decorative';

export interface SectionAction {
  title: string;
  icon: LucideIcon;
  /** False: the button is shown but does nothing yet, so it is disabled. */
  enabled: boolean;
}

export interface Section {
  view: SectionView;
  label: string;
  group: 'top' | 'bottom';
  comingSoon: boolean;
  divider?: 'above' | 'below';
  badge?: SectionBadge;
  icon: LucideIcon;
  action?: SectionAction;
  filterPlaceholder: string;
}

export const SECTIONS: readonly Section[] = [
  {
    view: 'messages',
    label: 'Messages',
    group: 'top',
    comingSoon: false,
    badge: 'total-unread',
    icon: MessageSquare,
    action: { title: 'New message', icon: SquarePen, enabled: true },
    filterPlaceholder: 'Search chats…',
  },
  {
    view: 'rooms',
    label: 'Rooms',
    group: 'top',
    comingSoon: false,
    icon: Hash,
    action: { title: 'New room', icon: SquarePen, enabled: false },
    filterPlaceholder: 'Search rooms…',
  },
  {
    view: 'mail',
    label: 'Mail',
    group: 'top',
    comingSoon: true,
    divider: 'above',
    badge: 'decorative',
    icon: Mail,
    filterPlaceholder: 'Search mail…',
  },
  {
    view: 'notes',
    label: 'Notes',
    group: 'top',
    comingSoon: true,
    badge: 'decorative',
    icon: StickyNote,
    filterPlaceholder: 'Search notes…',
  },
  {
    view: 'calendar',
    label: 'Calendar',
    group: 'top',
    comingSoon: true,
    badge: 'decorative',
    icon: Calendar,
    filterPlaceholder: 'Search calendar…',
  },
  {
    view: 'reminders',
    label: 'Reminders',
    group: 'top',
    comingSoon: true,
    divider: 'below',
    badge: 'decorative',
    icon: AlarmClock,
    filterPlaceholder: 'Search reminders…',
  },
  {
    view: 'agentmail',
    label: "Agent's Mail",
    group: 'top',
    comingSoon: true,
    divider: 'below',
    badge: 'decorative',
    icon: Bot,
    filterPlaceholder: "Search Agent's Mail…",
  },
  {
    view: 'search',
    label: 'Search',
    group: 'top',
    comingSoon: false,
    icon: Search,
    filterPlaceholder: 'Search everything…',
  },
  {
    view: 'contacts',
    label: 'Contacts',
    group: 'bottom',
    comingSoon: false,
    badge: 'unread-conversations',
    icon: BookUser,
    action: { title: 'Add contact', icon: UserPlus, enabled: true },
    filterPlaceholder: 'Search contacts…',
  },
  {
    view: 'settings',
    label: 'Settings',
    group: 'bottom',
    comingSoon: false,
    icon: Settings,
    filterPlaceholder: 'Search chats…',
  },
];

export function sectionOf(view: SectionView): Section {
  const section = SECTIONS.find((entry) => entry.view === view);
  if (!section) throw new Error(`unknown section: ${view}`);
  return section;
}

/** The rail's tooltip and accessible name. */
export function railTitle(section: Section): string {
  return section.comingSoon ? `${section.label} — coming soon` : section.label;
}

/** A whole number from 1 to 9 for each section marked "coming soon". */
export function drawDecorativeNumbers(random: () => number = Math.random): ReadonlyMap<SectionView, number> {
  return new Map(
    SECTIONS.filter((section) => section.badge === 'decorative').map((section) => [
      section.view,
      1 + Math.min(8, Math.floor(random() * 9)),
    ]),
  );
}
