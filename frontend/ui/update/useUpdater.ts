import { useStore } from 'zustand';
import { useServices } from '../../app/ServicesProvider';
import type { UpdaterState } from './updater';

export function useUpdaterState<T>(selector: (s: UpdaterState) => T): T {
  return useStore(useServices().updater.store, selector);
}
