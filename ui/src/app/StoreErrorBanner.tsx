import { useClientState } from '../store/react';

/** Stays while the store cannot write: nothing is lost meanwhile, but nothing new is saved either. */
export function StoreErrorBanner() {
  const storeError = useClientState((state) => state.storeError);
  if (storeError === null) return null;
  return (
    <div className="shell-notice shell-notice--error" role="alert" data-testid="store-error">
      <span>{storeError.text}</span>
    </div>
  );
}
