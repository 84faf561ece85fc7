export const CARD_TITLE = 'Enable notifications';
export const CARD_TEXT =
  'Get notified when a new message arrives, and see the unread badge on the Dock / taskbar.';
export const NOT_NOW = 'Not now';
export const ENABLE_NOTIFICATIONS = 'Enable notifications';
export const REQUESTING = 'Requesting…';
export const ENABLED = 'Enabled';
export const BELL_LABEL = 'Notifications';
export const MENU_TITLE = 'Notifications';
export const BADGES_LABEL = 'Badges (unread count)';
export const PREVIEWS_LABEL = 'Message previews';
export const ENABLE = 'Enable';
