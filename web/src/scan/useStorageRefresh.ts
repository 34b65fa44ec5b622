import { useCallback } from "react";
import { backendApi } from "../api";
import { useStorageFiguresPoll } from "./useTreePoll";

/**
 * Measures the storage figures again, then polls until they are in. A
 * failure rejects and polls nothing.
 */
export function useStorageRefresh(): () => Promise<void> {
  const pollFigures = useStorageFiguresPoll();
  return useCallback(async () => {
    await backendApi.storageRefresh();
    pollFigures();
  }, [pollFigures]);
}
