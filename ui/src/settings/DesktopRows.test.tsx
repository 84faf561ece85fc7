import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '../test/fakeHost';
import { DesktopRows } from './DesktopRows';

afterEach(() => {
  delete window.veltra;
});

describe('the Desktop settings', () => {
  it('show the stored values (spelling on, starting with the session off, when unset) and save a change', async () => {
    const host = installFakeHost(undefined, { settings: { 'veltra.startWithSession': true } });
    render(<DesktopRows />);
    const spelling = screen.getByRole('switch', { name: 'Spelling' });
    const autostart = screen.getByRole('switch', { name: 'Start with the session' });
    expect(spelling).toHaveAttribute('aria-checked', 'true');
    expect(autostart).toHaveAttribute('aria-checked', 'true');
    await userEvent.click(spelling);
    expect(spelling).toHaveAttribute('aria-checked', 'false');
    expect(host.invoke).toHaveBeenCalledWith('settings_set', { key: 'veltra.spelling', value: false });
    act(() => {
      host.emit('settings-changed', { key: 'veltra.startWithSession', value: false });
    });
    expect(autostart).toHaveAttribute('aria-checked', 'false');
  });

  it('turns back and says so when the setting is not saved', async () => {
    installFakeHost((command) =>
      command === 'settings_set' ? Promise.reject(new Error('disk full')) : Promise.resolve(null),
    );
    render(<DesktopRows />);
    const autostart = screen.getByRole('switch', { name: 'Start with the session' });
    await userEvent.click(autostart);
    expect(await screen.findByText('Not saved: disk full')).toBeInTheDocument();
    expect(autostart).toHaveAttribute('aria-checked', 'false');
  });
});
